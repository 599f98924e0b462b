// The recording test double of the installer's services.
#include "tests/support/host_double.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "userstat/host.h"

namespace {

// Tests fill this through host_double(), and the services below read their answers from it and
// record into it.
host_double_state state;
// Only its address is used, as a unique session handle; nothing reads a session_t through it.
char session_tag;

void check_session(session_t* session) {
    if (session != test_session()) throw std::logic_error("host service called with a foreign session");
}

std::string vformat(const char* format, va_list args) {
    // The measuring pass uses up its va_list, so it works on a copy and leaves ARGS for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return "<bad format>";
    // One byte more than the text, for the NUL that vsnprintf writes: "n=%d" with 42 measures 4
    // and needs 5. The resize then drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

// The buffer comes from malloc, so the receiver of get_file's result has to release it with free.
char* malloc_copy(const std::string& text) {
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

}  // namespace

host_double_state& host_double() { return state; }

// Assigns over the same object, so hooks, files and logs all return to their defaults while
// references from host_double() stay valid.
void reset_host_double() { state = host_double_state(); }

session_t* test_session() { return reinterpret_cast<session_t*>(&session_tag); }

std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const auto& line : state.log) texts.push_back((line.is_error ? "error: " : "") + line.text);
    return texts;
}

std::string env_get_string(session_t* session, const char* name) {
    check_session(session);
    state.calls.push_back(std::string("env_get_string(") + name + ")");
    auto found = state.variables.find(name);
    // An unset variable and an empty one look alike here; env_exists tells them apart.
    return found == state.variables.end() ? std::string() : found->second;
}

bool env_exists(session_t* session, const char* name) {
    check_session(session);
    state.calls.push_back(std::string("env_exists(") + name + ")");
    return state.variables.count(name) != 0;
}

std::string expand_operand(session_t* session, const std::string& text, bool flag) {
    check_session(session);
    state.calls.push_back("expand_operand(" + text + (flag ? ",true)" : ",false)"));
    // ${NAME} becomes the variable's text, as the stand-in host does.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t close;
        // CLOSE is set only after "${" has matched. A "${" without a closing brace is copied like
        // ordinary text.
        if (text.compare(i, 2, "${") == 0 && (close = text.find('}', i + 2)) != std::string::npos) {
            // In "${HOME}/x" the brace is at 6, so the name is the 4 characters from 2, and the
            // loop goes on at the slash. An unset name adds nothing, and inserted text is not
            // expanded again.
            auto found = state.variables.find(text.substr(i + 2, close - i - 2));
            if (found != state.variables.end()) out += found->second;
            i = close;
        } else {
            out += text[i];
        }
    }
    return out;
}

char* get_file(const std::string& path, int mode, long long* size) {
    state.calls.push_back("get_file(" + path + ")");
    // Only this form of the call is imitated; any other throws, so that a test cannot pass on a
    // wrong answer.
    if (mode != 0 || size != nullptr) throw std::logic_error("get_file called with unexpected arguments");
    auto found = state.files.find(path);
    if (found != state.files.end()) return found->second ? malloc_copy(*found->second) : nullptr;
    auto kept = state.written.find(path);
    // Consulted only when nothing goes to disk; otherwise the real file is read, with any change
    // made to it since.
    if (!state.write_to_disk && kept != state.written.end()) return malloc_copy(kept->second);
    struct stat info;
    // stat follows links, so a link to a regular file is read, while a folder or a device gives
    // null.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream content;
    content << in.rdbuf();
    return malloc_copy(content.str());
}

int write_file(const char* path, const char* text, long long size) {
    state.calls.push_back(std::string("write_file(") + path + ")");
    // A SIZE of zero or less means that TEXT ends at its NUL; a positive one keeps NUL bytes
    // within the text.
    std::string content = size > 0 ? std::string(text, static_cast<size_t>(size)) : std::string(text);
    // Recorded before the disk is touched, so a write that fails is still listed.
    state.written[path] = content;
    if (!state.write_to_disk) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return out ? 0 : -1;
}

int file_exists(const std::string& path, bool flag) {
    state.calls.push_back("file_exists(" + path + (flag ? ",true)" : ",false)"));
    if (state.folder_exists) return state.folder_exists(path) ? 1 : 0;
    struct stat info;
    // Anything at PATH counts, not just a folder, but a dangling link does not, because stat
    // follows it.
    return stat(path.c_str(), &info) == 0 ? 1 : 0;
}

extern "C" {

void print_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    state.log.push_back({false, vformat(format, args)});
    va_end(args);
    // The hook gets a reference into the log, so it must not log or reset the state: either could
    // invalidate the line, and logging would call the hook again.
    if (state.on_log) state.on_log(state.log.back());
}

// A build for a host that lacks error leaves it out: defining it at all would
// export it from the program, since the C library has a function of that name.
#ifndef HOST_DOUBLE_WITHOUT_ERROR
void error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    state.log.push_back({true, vformat(format, args)});
    va_end(args);
    if (state.on_log) state.on_log(state.log.back());
}
#endif

std::string inttostr(long long value) {
    state.calls.push_back("inttostr(" + std::to_string(value) + ")");
    return std::to_string(value);
}

long long strtoint(const std::string& text) {
    state.calls.push_back("strtoint(" + text + ")");
    // Takes the leading number and reports no error: "12abc" gives 12 and "abc" gives 0.
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string get_command_output(std::string command, bool flag) {
    state.calls.push_back("get_command_output(" + command + (flag ? ",true)" : ",false)"));
    if (state.command_output) return state.command_output(command);
    std::string output;
    // Collects standard output only. A failed popen gives an empty text, and the command's exit
    // status is dropped.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

std::string get_arch() {
    state.calls.push_back("get_arch()");
    return state.arch;
}

std::string replaceAllSubstrings(std::string text, std::string what, std::string with) {
    state.calls.push_back("replaceAllSubstrings");
    // An empty WHAT would match at every step without moving START, and the loop would never end.
    if (what.empty()) return text;
    std::string out;
    size_t start = 0, found;
    while ((found = text.find(what, start)) != std::string::npos) {
        out.append(text, start, found - start);
        out += with;
        // Continues after the match in the original text, so replacements are not searched: "aaa"
        // with "aa" to "b" gives "ba", and "a" to "aa" still ends.
        start = found + what.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

}  // extern "C"
