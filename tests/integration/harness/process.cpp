/*
 * Runs a program in a forked child that is cut off from the network, and gathers its output, exit
 * status and wall time. The child opens the capture files, enters its namespaces, changes folder,
 * sets its environment, runs prepare and then calls execv, while the parent calls while_running
 * and waits. A namespace, folder, prepare or execv step that fails reaches the caller as status
 * 126 with the reason in the captured standard error. The other functions mount things for prepare
 * or look up processes and programs.
 */
#include "tests/integration/harness/process.h"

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
#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"

namespace fs = std::filesystem;

scratch_folder::scratch_folder() {
    // A writable array, since mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/userstat-it.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

scratch_folder::~scratch_folder() {
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the test program from a destructor.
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
    // Reads the present flags first, so that setting IFF_UP keeps the others.
    bool up = ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    close(sock);
    return up;
}

void child_fail(const char* what) {
    const char* why = std::strerror(errno);
    dprintf(2, "integration runner: %s: %s\n", what, why);
    // Leaves by _exit, so the copy of the test program neither runs its exit handlers nor flushes
    // buffers inherited from the parent.
    _exit(126);
}

}  // namespace

// Returning the base type drops timed_out and seconds; the default options set no limit.
host_result run_host(const host_call& call) { return run_host_with(call, run_options()); }

namespace {

bool private_mount_namespace() {
    // A new mount namespace can still share mount events with the old one. Marking everything
    // under / private, recursively, keeps the child's mounts from spreading to the machine.
    return unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

timed_host_result run_host_with(const host_call& call, const run_options& options) {
    scratch_folder capture;
    const std::string out_file = capture / "out", err_file = capture / "err";
    std::vector<std::string> argv_text = options.under;
    argv_text.push_back(call.program.empty() ? USERSTAT_HOST_PROGRAM : call.program);
    argv_text.insert(argv_text.end(), call.args.begin(), call.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_text, which must not change until execv has used them.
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
        for (const auto& [name, value] : call.environment) setenv(name.c_str(), value.c_str(), 1);
        if (options.prepare) {
            try {
                options.prepare();
            } catch (const std::exception& e) {
                dprintf(2, "integration runner: prepare: %s\n", e.what());
                _exit(126);
            }
        }
        // execv does not search PATH, so the first word, from under or program, has to be a path.
        execv(argv[0], argv.data());
        child_fail("execv");
    }
    if (grouped) setpgid(child, child);  // also here, so the group exists before any kill
    if (options.while_running) options.while_running(child);
    timed_host_result result;
    int wstatus = 0;
    if (!limited) {
        while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
        }
    } else {
        while (true) {
            pid_t done = waitpid(child, &wstatus, WNOHANG);
            if (done == child || (done < 0 && errno != EINTR)) break;
            if (seconds_since(start) > options.time_limit_seconds) {
                result.timed_out = true;
                // A negative number addresses the whole process group. The run then reports status
                // -1 and end_signal 9, unless the child exited just before the kill.
                kill(-child, SIGKILL);
                while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            // Polls every 20 ms, so a limited run can measure that much longer than it took.
            usleep(20000);
        }
    }
    result.seconds = seconds_since(start);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.end_signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    return result;
}

void bind_read_only(const std::string& path) {
    // Two steps, because Linux ignores MS_RDONLY on the first bind; the remount is what makes it
    // read-only.
    if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::runtime_error("read-only bind of " + path + ": " + std::strerror(errno));
}

void trust_only(const std::string& cert) {
    const char store[] = "/etc/ssl/certs/ca-certificates.crt";
    if (mount(cert.c_str(), store, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("bind of " + cert + " over " + store + ": " + std::strerror(errno));
}

std::string path_with(const std::string& folder) {
    const char* path = std::getenv("PATH");
    return folder + ":" + (path ? path : "/usr/bin:/bin");
}

std::vector<std::string> command_lines_holding(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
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
        // An empty entry in PATH means the current folder: "/usr/bin::/bin" tries "./PROGRAM"
        // second.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}
