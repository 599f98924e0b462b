// The stand-in tools. Each call appends its argument count and then every
// argument, each ended by a zero byte, so that blanks, quotes and line feeds
// inside an argument survive the record.
#include "tests/integration/harness/stub_tools.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace {

// Writes shell scripts that stand in for real tools and reads back what they recorded. The
// constructor writes one script per tool; after that the scripts and the class meet only in files
// named FOLDER/TOOL plus an ending. The setters write .status, .delay, .output and .forward, which
// a script looks up afresh at each call, so a setting holds until it is overwritten. Scripts
// append to .calls, which calls() parses. The free functions at the end build argument lists in
// the form that calls() returns.
std::string single_quoted(const std::string& text) {
    std::string out = "'";
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string stub_script(const std::string& folder, const std::string& tool) {
    // The call is recorded before the sleep, so one killed while it sleeps still counts. The exec
    // of a forward replaces the shell, so .output and .status then go unread. The log's name is
    // either the argument after --stderr or the rest of --output-file=.
    return "#!/bin/sh\n"
           "record=" +
           single_quoted(folder + "/" + tool) +
           "\n"
           // Made apart and appended with one write, so that two calls that
           // run at once (two heads of one pipeline) cannot interleave.
           "{ printf '%s\\0' \"$#\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > "
           "\"$record.call.$$\"\n"
           "cat \"$record.call.$$\" >> \"$record.calls\"; rm -f \"$record.call.$$\"\n"
           "[ -f \"$record.delay\" ] && sleep \"$(cat \"$record.delay\")\"\n"
           "[ -f \"$record.forward\" ] && exec \"$(cat \"$record.forward\")\" \"$@\"\n"
           "out= prev=\n"
           "for a in \"$@\"; do\n"
           "  [ \"$prev\" = --stderr ] && out=$a\n"
           "  case $a in --output-file=*) out=${a#--output-file=} ;; esac\n"
           "  prev=$a\n"
           "done\n"
           "[ -n \"$out\" ] && [ -f \"$record.output\" ] && cat \"$record.output\" > \"$out\"\n"
           "[ -f \"$record.status\" ] && exit \"$(cat \"$record.status\")\"\n"
           "exit 0\n";
}

}  // namespace

stub_tools::stub_tools(const std::string& folder, const std::vector<std::string>& tools)
    : folder_(folder), bin_(folder + "/bin") {
    std::filesystem::create_directories(bin_);
    for (const std::string& tool : tools) {
        const std::string script = bin_ + "/" + tool;
        write_text_file(script, stub_script(folder_, tool));
        // Without the execute bit a search of PATH passes over the stub and may find the real
        // tool.
        if (chmod(script.c_str(), 0755) != 0) throw std::runtime_error("chmod " + script);
    }
}

void stub_tools::exit_with(const std::string& tool, int status) const {
    write_text_file(folder_ + "/" + tool + ".status", std::to_string(status) + "\n");
}

void stub_tools::sleep_first(const std::string& tool, const std::string& seconds) const {
    write_text_file(folder_ + "/" + tool + ".delay", seconds + "\n");
}

// The text reaches a log only if the call names one, and replaces what that log held.
void stub_tools::leave_output(const std::string& tool, const std::string& text) const {
    write_text_file(folder_ + "/" + tool + ".output", text);
}

std::vector<std::vector<std::string>> stub_tools::calls(const std::string& tool) const {
    const std::string record = read_file(folder_ + "/" + tool + ".calls");
    std::vector<std::string> fields;
    // Two zero bytes in a row give an empty field, so empty arguments are kept.
    for (size_t at = 0; at < record.size();) {
        size_t end = record.find('\0', at);
        if (end == std::string::npos) throw std::runtime_error("unterminated field in " + tool + ".calls");
        fields.push_back(record.substr(at, end - at));
        at = end + 1;
    }
    std::vector<std::vector<std::string>> calls;
    for (size_t i = 0; i < fields.size();) {
        // The fields 2, -q, x, 0 give two calls: one with -q and x, and one without arguments.
        size_t count = std::stoul(fields[i++]);
        if (i + count > fields.size()) throw std::runtime_error("truncated call in " + tool + ".calls");
        calls.emplace_back(fields.begin() + static_cast<long>(i),
                           fields.begin() + static_cast<long>(i + count));
        i += count;
    }
    return calls;
}

// PROGRAM should be a full path: exec looks a bare name up on PATH, where the stub itself may come
// first.
void stub_tools::forward_to(const std::string& tool, const std::string& program) const {
    write_text_file(folder_ + "/" + tool + ".forward", program);
}

std::vector<std::string> curl_arguments(const std::string& temp, const std::string& address,
                                        const std::string& protocol_option, bool insecure) {
    // Order counts when the list is compared with a recorded call, and curl heeds -q only as its
    // first argument.
    std::vector<std::string> a = {
        "-q", "-X",  "POST",   "--max-time", "5",           "--retry", "3", "--retry-max-time",
        "25", "-sS", "--fail", "--proto",    "=http,https", "-g"};
    if (!protocol_option.empty()) a.push_back(protocol_option);
    a.insert(a.end(), {"--data-binary", "@" + temp + "/stat_data.json", "-o", "/dev/null", "--stderr",
                       temp + "/transfer.log"});
    if (insecure) a.push_back("-k");
    // The -- ends the options, so an address that starts with a dash is still taken as an address.
    a.insert(a.end(), {"--", address});
    return a;
}

std::vector<std::string> wget_arguments(const std::string& temp, const std::string& address,
                                        const std::string& protocol_name, bool insecure) {
    std::vector<std::string> a = {"--no-config",
                                  "--secure-protocol=" + protocol_name,
                                  "--timeout=5",
                                  "--tries=3",
                                  "--max-redirect=0",
                                  "--progress=dot:giga",
                                  "-O-",
                                  "--post-file=" + temp + "/stat_data.json",
                                  "--output-file=" + temp + "/transfer.log"};
    if (insecure) a.push_back("--no-check-certificate");
    a.insert(a.end(), {"--", address});
    return a;
}
