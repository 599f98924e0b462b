// The installer services, defined under exactly the names and types the
// plug-in binds at load. host/run/services.list exports them from the program.
// <error.h> is never included: this program's error() is the one the plug-in
// must get.
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/run/file_text.h"
#include "host/run/session.h"
#include "host/run/text_services.h"
#include "host/timing/timing.h"
#include "userstat/host.h"

using userstat_host::state;
using userstat_host::summed_service;
using userstat_host::timed_service_call;
using userstat_host::timed_span;

namespace {

// Answers for any handle, but says so when it is not the one handed out:
// a plug-in that invents or keeps handles is broken in the real installer.
session_t& checked_session(session_t* session, const char* service) {
    // The handle is only compared and printed, never dereferenced, so a null or stale one still
    // gets an answer from the process's own session.
    if (session != &state().session)
        std::fprintf(
            stderr,
            "userstat-host: warning: %s got session handle %p, not the one passed to send_user_stat\n",
            service, static_cast<void*>(session));
    return state().session;
}

// Formats in two passes: the first only measures, the second writes into a string of that size.
// For "%d files" with 12 the length is 8, the buffer is 9 bytes and the result is 8 characters.
std::string format_text(const char* format, va_list args) {
    if (!format) return "(null format)";
    va_list measure;
    // A pass uses up its va_list, so measuring works on a copy and args stays fresh for the second
    // pass.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return std::string("(bad format) ") + format;
    // The extra byte is for the null that vsnprintf writes at the end; pop_back removes it again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.pop_back();
    return text;
}

// One record of the log, from a service's printf-style arguments.
void write_record(userstat_host::log_kind kind, const char* format, va_list args) {
    std::string record = userstat_host::format_log_record(kind, format_text(format, args));
    std::fwrite(record.data(), 1, record.size(), state().log);
    // Flushed after each record, so that records already written are not lost from the buffer if
    // the plug-in crashes later.
    std::fflush(state().log);
}

// Gives a malloc'd copy that the receiver must release with free, or nullptr on failure. The size
// is set to -1 first, so every failure leaves it at that value.
char* file_buffer(const std::string& path, long long* size) {
    if (size) *size = -1;
    const userstat_host::outcome<std::string> content = userstat_host::read_regular_file(path);
    if (!content) return nullptr;
    const std::string& text = *content.value;
    // One byte more than the content, for a closing null that the size does not count. An empty
    // file therefore gives a valid buffer with size 0, distinct from the nullptr of a failure.
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer) return nullptr;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    if (size) *size = static_cast<long long>(text.size());
    return buffer;
}

// A size of 0 means that the text is null-terminated and is measured here: "abc" with size 0
// writes three bytes, with size 2 it writes "ab". Opening truncates the file, so a failure after
// that does not bring back its old content.
int write_whole_file(const char* path, const char* text, long long size) {
    if (!path || !text || size < 0) return -1;
    size_t length = size == 0 ? std::strlen(text) : static_cast<size_t>(size);
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return -1;
    bool written = std::fwrite(text, 1, length, file) == length;
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the file only at this point.
    return std::fclose(file) == 0 && written ? 0 : -1;
}

// The command's standard output and its wait status, as pclose gives it.
std::string command_output(const std::string& command, bool flag, int& status) {
    // Stays -1 when popen fails, so that case does not look like a command that ended with status
    // 0.
    status = -1;
    std::fflush(nullptr);                           // nothing buffered here may be written twice by the child
    std::FILE* pipe = popen(command.c_str(), "r");  // popen runs /bin/sh -c command
    if (!pipe) return "";
    std::string output;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // pclose waits for the command to end, so it comes after the pipe is read to its end; a
    // command with much output would otherwise find the pipe closed while still writing.
    status = pclose(pipe);
    // Without the flag every trailing newline goes, as in the shell's $(...): "a\n\n" becomes "a".
    // With it the output is kept byte for byte.
    if (!flag)
        while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

}  // namespace

// A null name, an unset variable and a variable set to nothing all give an empty string;
// env_exists tells the last two apart.
std::string env_get_string(session_t* session, const char* name) {
    const timed_service_call timed(summed_service::other);
    session_t& s = checked_session(session, "env_get_string");
    if (!name) return "";
    // find rather than operator[], which would insert the missing name and make env_exists report
    // it from then on.
    auto found = s.variables.find(name);
    return found == s.variables.end() ? "" : found->second;
}

bool env_exists(session_t* session, const char* name) {
    const timed_service_call timed(summed_service::other);
    session_t& s = checked_session(session, "env_exists");
    // The null test must come first, since count would build a std::string from the pointer.
    return name && s.variables.count(name) != 0;
}

std::string expand_operand(session_t* session, const std::string& text, bool flag) {
    const timed_service_call timed(summed_service::other);
    session_t& s = checked_session(session, "expand_operand");
    if (!flag) return text;
    // An unset variable expands to nothing instead of failing, and the lookup leaves the map
    // unchanged.
    return userstat_host::expand_references(text, [&s](const std::string& name) {
        auto found = s.variables.find(name);
        return found == s.variables.end() ? std::string() : found->second;
    });
}

// The caller owns the buffer and frees it with free. The unnamed int has no effect here.
char* get_file(const std::string& path, int, long long* size) {
    timed_span span;
    // A local size, so that the timing detail has the byte count even when the caller passes no
    // size pointer.
    long long bytes = -1;
    char* buffer = file_buffer(path, &bytes);
    if (size) *size = bytes;
    if (span)
        span.finish("get_file", path + (buffer ? ": " + std::to_string(bytes) + " bytes" : ": not read"));
    return buffer;
}

int write_file(const char* path, const char* text, long long size) {
    timed_span span;
    const int result = write_whole_file(path, text, size);
    if (span)
        span.finish("write_file",
                    std::string(path ? path : "(null)") + (result == 0 ? ": written" : ": not written"));
    return result;
}

// stat follows symbolic links, so a dangling link counts as missing. With the flag only a regular
// file counts: a folder gives 1 without it and 0 with it.
int file_exists(const std::string& path, bool flag) {
    const timed_service_call timed(summed_service::other);
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return !flag || S_ISREG(info.st_mode) ? 1 : 0;
}

extern "C" {

void print_log(const char* format, ...) {
    const timed_service_call timed(summed_service::log);
    va_list args;
    va_start(args, format);
    write_record(userstat_host::log_kind::info, format, args);
    va_end(args);
}

// Only writes a record and returns; unlike the C library's function of this name, it never ends
// the program.
void error(const char* format, ...) {
    const timed_service_call timed(summed_service::log);
    va_list args;
    va_start(args, format);
    write_record(userstat_host::log_kind::error, format, args);
    va_end(args);
}

std::string inttostr(long long value) {
    const timed_service_call timed(summed_service::other);
    return std::to_string(value);
}

// Text without a leading number gives 0, the same as "0", so the caller cannot tell them apart by
// the result.
long long strtoint(const std::string& text) {
    const timed_service_call timed(summed_service::other);
    return userstat_host::parse_leading_integer(text);
}

// The wait status goes only into the timing detail. The caller gets the output alone, and an empty
// string when the command could not be started.
std::string get_command_output(std::string command, bool flag) {
    timed_span span;
    int status = -1;
    std::string output = command_output(command, flag, status);
    if (span)
        span.finish("get_command_output", userstat_host::system_outcome(status, errno) + ", " +
                                              std::to_string(output.size()) + " bytes of output");
    return output;
}

std::string get_arch() {
    const timed_service_call timed(summed_service::other);
    // The user's choice wins over the machine's own name, so a run can take the plug-in's path for
    // another architecture.
    if (state().arch) return *state().arch;
    struct utsname name;
    return uname(&name) == 0 ? name.machine : "";
}

std::string replaceAllSubstrings(std::string text, std::string what, std::string with) {
    const timed_service_call timed(summed_service::other);
    return userstat_host::replace_all(text, what, with);
}

}  // extern "C"
