// The C adapter: the twelve services of userstat/host.h other than error,
// each served by a callback of a C host, and the one function that runs a
// call. They live in this one object file, which the kit ships as it is: only
// the dlopened plug-in refers to the services, so nothing in the host's link
// would pull them from a separate member of an archive, and
// -Wl,--exclude-libs would hide whatever came from one.
#include "userstat/host_c.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "userstat/host.h"

// The adapter's session: the address of the host's callbacks.
struct session_t {
    const userstat_c_host* host;
};

namespace {

// The host of the call in progress on this thread. Services without a session
// argument reach the host only through it; the plug-in calls every service
// inside send_user_stat, on the calling thread, so calls on other threads,
// each with callbacks of its own, never see each other's.
thread_local const userstat_c_host* current_host = nullptr;

struct free_deleter {
    void operator()(char* buffer) const { std::free(buffer); }
};

// Takes over a buffer a callback returned: its text, with NULL as the empty
// text, and the buffer released on every path.
std::string take_text(char* buffer) {
    const std::unique_ptr<char, free_deleter> owned(buffer);
    return owned ? std::string(owned.get()) : std::string();
}

std::string format_line(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    std::string line(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(&line[0], line.size() + 1, format, args);
    return line;
}

// A line the adapter itself must report, where the host reads its log.
void report(const userstat_c_host* host, const std::string& line) {
    if (host != nullptr && host->log_line != nullptr) {
        host->log_line(host->context, line.c_str());
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The first required callback the host left unset; null when none is.
const char* missing_callback(const userstat_c_host& host) {
    struct required {
        const char* name;
        bool set;
    };
    const required callbacks[] = {
        {"get_variable", host.get_variable != nullptr},
        {"variable_exists", host.variable_exists != nullptr},
        {"log_line", host.log_line != nullptr},
        {"read_file", host.read_file != nullptr},
        {"write_file", host.write_file != nullptr},
        {"path_exists", host.path_exists != nullptr},
        {"command_output", host.command_output != nullptr},
    };
    for (const required& callback : callbacks) {
        if (!callback.set) return callback.name;
    }
    return nullptr;
}

// Makes HOST the current call's for as long as it runs, however it ends.
struct current_call {
    explicit current_call(const userstat_c_host* host) { current_host = host; }
    ~current_call() { current_host = nullptr; }
    current_call(const current_call&) = delete;
    current_call& operator=(const current_call&) = delete;
};

// Unloads the plug-in when the call is over, however it ends.
struct library_closer {
    void operator()(void* library) const { dlclose(library); }
};

int run_call(const userstat_c_host* host, const char* plugin_path) {
    if (host == nullptr) {
        report(nullptr, "userstat_c_send: no host callbacks given");
        return -1;
    }
    if (const char* missing = missing_callback(*host)) {
        report(host, std::string("userstat_c_send: the host's ") + missing + " callback is not set");
        return -1;
    }
    if (current_host != nullptr) {
        report(host, "userstat_c_send: a call is already in progress on this thread");
        return -1;
    }
    // RTLD_NOW: the plug-in is linked to bind every service at load, so a
    // service this program fails to export shows here, not in mid-call.
    const std::unique_ptr<void, library_closer> library(
        plugin_path != nullptr ? dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL) : nullptr);
    if (!library) {
        const char* reason = plugin_path != nullptr ? dlerror() : "no path given";
        report(host, std::string("userstat_c_send: cannot load the plug-in: ") + reason);
        return -1;
    }
    using entry_point = int (*)(session_t*);
    auto* const entry = reinterpret_cast<entry_point>(dlsym(library.get(), "send_user_stat"));
    if (entry == nullptr) {
        report(host, std::string("userstat_c_send: ") + plugin_path + " has no send_user_stat");
        return -1;
    }
    session_t session{host};
    const current_call call(host);
    return entry(&session);
}

}  // namespace

extern "C" int userstat_c_send(const userstat_c_host* host, const char* plugin_path) {
    // Nothing C++ may escape to a C caller; the only exception the adapter
    // can meet is an allocation failure.
    try {
        return run_call(host, plugin_path);
    } catch (...) {
        report(host, "userstat_c_send: out of memory");
        return -1;
    }
}

std::string env_get_string(session_t* session, const char* name) {
    return take_text(session->host->get_variable(session->host->context, name));
}

bool env_exists(session_t* session, const char* name) {
    return session->host->variable_exists(session->host->context, name) != 0;
}

std::string expand_operand(session_t* session, const std::string& text, bool) {
    if (session->host->expand == nullptr) return text;
    return take_text(session->host->expand(session->host->context, text.c_str()));
}

char* get_file(const std::string& path, int, long long* size) {
    if (current_host == nullptr) return nullptr;
    return current_host->read_file(current_host->context, path.c_str(), size);
}

int write_file(const char* path, const char* text, long long size) {
    if (current_host == nullptr) return -1;
    // A positive size writes only that much of the text; 0 writes it whole.
    const std::string whole =
        size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string(text);
    return current_host->write_file(current_host->context, path, whole.c_str());
}

int file_exists(const std::string& path, bool) {
    if (current_host == nullptr) return 0;
    return current_host->path_exists(current_host->context, path.c_str());
}

extern "C" void print_log(const char* format, ...) {
    if (current_host == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string line = format_line(format, args);
    va_end(args);
    current_host->log_line(current_host->context, line.c_str());
}

extern "C" std::string inttostr(long long value) { return std::to_string(value); }

extern "C" long long strtoint(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

extern "C" std::string get_command_output(std::string command, bool) {
    if (current_host == nullptr) return std::string();
    return take_text(current_host->command_output(current_host->context, command.c_str()));
}

extern "C" std::string get_arch() {
    if (current_host != nullptr && current_host->arch != nullptr)
        return take_text(current_host->arch(current_host->context));
    utsname system{};
    return uname(&system) == 0 ? std::string(system.machine) : std::string();
}

extern "C" std::string replaceAllSubstrings(std::string text, std::string what, std::string with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}
