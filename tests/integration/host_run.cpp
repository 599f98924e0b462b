// Running userstat-host in a private network namespace and reading back what
// it wrote.
#include "tests/integration/host_run.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/isolated.h"

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a string
// literal. When it fails the constructor throws, and the destructor then never runs on an empty
// path_.
scratch_folder::scratch_folder() {
    char pattern[] = "/tmp/userstat-it.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

scratch_folder::~scratch_folder() {
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the test program. What could not be removed stays behind silently.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

namespace {

// In the child: a network namespace of its own with loopback up.
bool isolate_network() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return false;
    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strcpy(request.ifr_name, "lo");
    // The present flags are read first so that IFF_UP is added to them instead of replacing them.
    // If the read fails, up is false and nothing is written back.
    bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    close(sock);
    return up;
}

// For use between fork and execv only. errno is turned into text before dprintf can change it.
// _exit skips the destructors, exit handlers and stdio buffers copied from the parent, so the
// child neither removes the capture folder nor prints the parent's pending output twice. The
// caller sees status 126.
void child_fail(const char* what) {
    const char* why = std::strerror(errno);
    dprintf(2, "integration runner: %s: %s\n", what, why);
    _exit(126);
}

}  // namespace

// The return value is cut down to its host_result base, so timed_out and seconds are dropped.
// Default options mean no time limit and no process group of its own.
host_result run_host(const host_call& call) { return run_host_with(call, run_options()); }

namespace {

bool private_mount_namespace() {
    // Mounts copied into a new namespace can still pass changes back to the original one. Marking
    // the whole tree private, recursively from the root, stops that before prepare mounts
    // anything.
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Forks, sets up the child's output, namespaces, folder and environment in that order, and then
// replaces it with the host while the parent waits. Output goes to files rather than pipes, so a
// host that writes a lot cannot block on a parent that is only waiting.
timed_host_result run_host_with(const host_call& call, const run_options& options) {
    scratch_folder capture;
    const std::string out_file = capture / "out", err_file = capture / "err";
    // With under = {"/usr/bin/valgrind", "-q"} and args = {"--log", "x"} the list becomes
    // valgrind, -q, the host, --log, x. execv does not search PATH, so the first entry has to be a
    // usable path, such as find_program returns.
    std::vector<std::string> argv_text = options.under;
    argv_text.push_back(call.program.empty() ? USERSTAT_HOST_PROGRAM : call.program);
    argv_text.insert(argv_text.end(), call.args.begin(), call.args.end());
    // These pointers refer into the strings of argv_text, which must not change from here on.
    // execv needs the closing null pointer.
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const bool limited = options.time_limit_seconds > 0;
    // A group of its own, so that the time limit ends the tools too and a
    // signal can reach everything the run started.
    const bool grouped = limited || static_cast<bool>(options.while_running);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        if (grouped) setpgid(0, 0);
        // Standard error is redirected before the namespaces are made, so a later child_fail
        // message ends up in result.err.
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) child_fail("open");
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!isolate_network()) child_fail("private network namespace");
        if (options.private_mounts && !private_mount_namespace()) child_fail("private mount namespace");
        if (!call.folder.empty() && chdir(call.folder.c_str()) != 0) child_fail("chdir");
        // Later entries replace earlier ones of the same name, which installer_run::run relies on
        // to let a test override its defaults. The rest of the parent's environment is inherited.
        for (const auto& [name, value] : call.environment) setenv(name.c_str(), value.c_str(), 1);
        if (options.prepare) {
            // An exception leaving this block would unwind into the child's copy of the test
            // program, which would then carry on as a second test run.
            try {
                options.prepare();
            } catch (const std::exception& e) {
                dprintf(2, "integration runner: prepare: %s\n", e.what());
                _exit(126);
            }
        }
        // execv returns only when it fails, so the line after it needs no condition.
        execv(argv[0], argv.data());
        child_fail("execv");
    }
    if (grouped) setpgid(child, child);  // also here, so the group exists before any kill
    // The child leads its own group, so its process id is also the group id. Time spent in this
    // call counts towards the limit, because the clock started before the fork.
    if (options.while_running) options.while_running(child);
    timed_host_result result;
    int wstatus = 0;
    if (!limited) {
        while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
        }
    } else {
        while (true) {
            // WNOHANG returns 0 while the host is still running. The end is checked before the
            // clock, so a host found finished is not marked as timed out, even if the limit has
            // just passed.
            pid_t done = waitpid(child, &wstatus, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
            if (seconds_since(start) > options.time_limit_seconds) {
                result.timed_out = true;
                // The negative id addresses the whole group. The wait that follows collects the
                // host, so wstatus is filled in and the kill shows up as status -1 with end_signal
                // 9.
                kill(-child, SIGKILL);
                while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            usleep(20000);
        }
    }
    result.seconds = seconds_since(start);
    // Exactly one of the two fields tells how the host ended: exit code 3 gives status 3 and
    // end_signal 0, while a SIGTERM gives status -1 and end_signal 15.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.end_signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

void bind_read_only(const std::string& path) {
    // Two mounts are needed because Linux ignores MS_RDONLY when a bind mount is first made. The
    // first call makes the path a mount point of its own, and the second remounts just that one
    // read-only.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error("read-only bind of " + path + ": " + std::strerror(errno));
}

void trust_only(const std::string& cert) {
    const char store[] = "/etc/ssl/certs/ca-certificates.crt";
    // The bind covers the store without altering the file beneath it, and it disappears with the
    // child's mount namespace.
    if (mount(cert.c_str(), store, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("bind of " + cert + " over " + store + ": " + std::strerror(errno));
}

std::vector<std::string> plugin_and_log(const std::string& log_file) {
    return {"--plugin", USERSTAT_PLUGIN_LIBRARY, "--log", log_file};
}

// The lines "info: a", "| b", "error: c" give {false, "a\nb"} and {true, "c"}. A continuation
// before any record, an empty line or any other text throws. A missing file reads as empty and
// gives no records.
std::vector<log_record> read_log(const std::string& file) {
    std::vector<log_record> records;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("info: ", 0) == 0) {
            records.push_back({false, line.substr(6)});
        } else if (line.rfind("error: ", 0) == 0) {
            records.push_back({true, line.substr(7)});
        } else if (line.rfind("| ", 0) == 0 && !records.empty()) {
            records.back().text += "\n" + line.substr(2);
        } else {
            throw std::runtime_error("not a log line: '" + line + "'");
        }
    }
    return records;
}

std::vector<std::string> sender_lines(const std::vector<log_record>& log) {
    std::vector<std::string> lines;
    for (const log_record& r : log)
        if (r.text.rfind("send_user_stat: ", 0) == 0) lines.push_back((r.is_error ? "error: " : "") + r.text);
    return lines;
}

std::vector<std::string> sender_steps(const std::vector<log_record>& log) {
    std::vector<std::string> steps;
    for (const std::string& line : sender_lines(log)) {
        std::string head = line.substr(0, line.find('\n'));
        // Error records begin with "error: " here, so none of these filters match them and they
        // always remain among the steps.
        if (head.rfind("send_user_stat: payload = ", 0) == 0) continue;
        if (head == "send_user_stat: start" || head == "send_user_stat: finish") continue;
        steps.push_back(head);
    }
    return steps;
}

std::vector<std::string> outcome_steps(const std::vector<log_record>& log) {
    std::vector<std::string> steps = sender_steps(log);
    // Only a leading URL line is removed; if the sender failed before logging one, the first step
    // is kept.
    if (!steps.empty() && steps.front().rfind("send_user_stat: backend URL is ", 0) == 0)
        steps.erase(steps.begin());
    return steps;
}

std::vector<received> received_requests(const std::string& out) {
    std::vector<received> requests;
    size_t at = out.find("\nreceived ");
    if (at == std::string::npos) return requests;
    // Reads the line at the cursor, requires the prefix and a closing line feed, moves the cursor
    // past it and returns what follows the prefix. A report that departs from the expected order
    // therefore throws instead of being misread.
    auto take_line = [&](const std::string& prefix) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        if (line.rfind(prefix, 0) != 0 || end == std::string::npos)
            throw std::runtime_error("expected '" + prefix + "' in the report, got '" + line + "'");
        at = end + 1;
        return line.substr(prefix.size());
    };
    ++at;
    take_line("received ");
    while (out.compare(at, 8, "request ") == 0) {
        received r;
        std::string request_line = take_line("request ");
        // A rest of "1: POST /statistics" gives the method "POST" and the path "/statistics".
        std::string method_and_path = request_line.substr(request_line.find(": ") + 2);
        r.method = method_and_path.substr(0, method_and_path.find(' '));
        r.path = method_and_path.substr(method_and_path.find(' ') + 1);
        r.content_type = take_line("content type: ");
        // stoul stops at the first character that is not a digit. The body is then taken by
        // length, not by line, since it may itself hold line feeds or text that looks like the
        // report.
        size_t length = std::stoul(take_line("body ("));
        r.body = out.substr(at, length);
        at += length + 1;  // the body, then the line feed that ends it
        r.json_verdict = take_line("JSON: ");
        requests.push_back(r);
        // Past the pretty print and any warnings: the next request, unless
        // the host's closing lines come first.
        size_t next = out.find("\nrequest ", at - 1);
        size_t end = out.find("\nuserstat-host: ", at - 1);
        if (next == std::string::npos || (end != std::string::npos && end < next)) break;
        at = next + 1;
    }
    return requests;
}

namespace {

std::string host_line_value(const std::string& out, const std::string& marker) {
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    // Without a closing line feed, the length is still large enough for substr to return
    // everything to the end of the text.
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace

std::string temporary_folder(const std::string& out) {
    return host_line_value(out, "userstat-host: temporary folder ");
}

std::string receiver_url(const std::string& out) {
    return host_line_value(out, "userstat-host: receiver listening on ");
}

// A file that cannot be opened gives the same empty string as an empty one. command_lines_holding
// depends on this when a process ends between the listing and the read.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void make_test_certificate(const std::string& name, const std::string& alt, const std::string& key,
                           const std::string& cert) {
    // The arguments are placed between single quotes in a shell command, so none of them may
    // contain a single quote. -nodes leaves the key without a passphrase.
    sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
       "' -addext 'subjectAltName=" + alt + "' -keyout '" + key + "' -out '" + cert + "' 2>/dev/null");
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symbolic link counts as existing. A
    // status that cannot be read counts as absent.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::string templates_fixture() { return std::string(INTEGRATION_FIXTURES) + "/templates"; }

void put_templates(const std::string& folder) {
    fs::create_directories(folder + "/kova_user_stat");
    for (const char* name : {"message_template.json", "payload_template.json"})
        fs::copy_file(templates_fixture() + "/" + name, folder + "/kova_user_stat/" + name,
                      fs::copy_options::overwrite_existing);
}

std::string path_with(const std::string& folder) {
    const char* path = std::getenv("PATH");
    return folder + ":" + (path ? path : "/usr/bin:/bin");
}

// temp is built from scratch, which works because scratch is declared before it in the struct.
installer_run::installer_run() : plugin(USERSTAT_PLUGIN_LIBRARY), temp(scratch / "temp") {
    put_templates(temp);
}

void installer_run::run() {
    host_call call;
    call.args = {"--plugin", plugin, "--log", log_file()};
    std::map<std::string, std::string> all = variables;
    // A TEMP_FOLDER set in variables wins over temp, but document() still reads from temp. The
    // addition goes into a copy, so variables stays as the test left it.
    if (!temp.empty() && !all.count("TEMP_FOLDER")) all["TEMP_FOLDER"] = temp;
    for (const auto& [name, value] : all) call.args.insert(call.args.end(), {"--set", name + "=" + value});
    call.args.insert(call.args.end(), args.begin(), args.end());
    call.environment = {{"HOME", scratch / "home"}, {"TMPDIR", scratch.path()}};
    call.environment.insert(call.environment.end(), environment.begin(), environment.end());
    call.folder = scratch.path();
    result = run_host_with(call, options);
}

bool installer_run::logged(const std::string& text) const {
    for (const log_record& r : log())
        if (r.text == text) return true;
    return false;
}

std::string installer_run::document() const { return read_file(temp + "/stat_data.json"); }

bool installer_run::smuggled() const { return exists(scratch / "smuggled"); }

std::string failure_output(const std::vector<log_record>& log, const std::string& tool) {
    const std::string marker = "\n " + tool + " command output: '";
    for (const log_record& r : log) {
        size_t at = r.text.find(marker);
        if (at == std::string::npos) continue;
        at += marker.size();
        // For a record ending in "\n curl command output: 'abc'", at points to the a, and the
        // length leaves out the last character, giving "abc". This relies on the quoted output
        // being the end of the record.
        return r.text.substr(at, r.text.size() - at - 1);  // without the closing quote
    }
    return "(no failure line)";
}

std::vector<std::string> logged_payloads(const std::vector<log_record>& log) {
    const std::string head = "send_user_stat: payload = ";
    std::vector<std::string> payloads;
    for (const log_record& r : log)
        if (r.text.rfind(head, 0) == 0) payloads.push_back(r.text.substr(head.size()));
    return payloads;
}

std::vector<std::string> command_lines_holding(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        // Only the folders in /proc with all-digit names are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // The kernel separates arguments with zero bytes, so a text that spans two arguments with
        // a space between them is not found.
        const std::string command_line = read_file("/proc/" + pid + "/cmdline");
        if (command_line.find(text) != std::string::npos) found.push_back(pid + ": " + command_line);
    }
    return found;
}

std::string find_program(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry in PATH stands for the current folder, as it does in a shell.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string as_curl_posts(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}
