// The C library functions that the plug-in calls directly, defined in this
// program so that --timing can measure them: services.list exports them, the
// plug-in binds to them at load, and each passes its call on unchanged to
// the C library's own. Results, errno and h_errno reach the plug-in exactly
// as the C library left them (the sender reads errno after system()), with
// or without --timing.
#include <dlfcn.h>
#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/timing/timing.h"

namespace {

// The C library's definition: the next one after this program's.
template <typename Function>
Function next_definition(const char* name) {
    const int saved = errno;
    void* found = dlsym(RTLD_NEXT, name);
    errno = saved;
    if (!found) {
        std::fprintf(stderr, "userstat-host: the C library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

// Keeps errno and h_errno over the recording of a row, which may allocate
// and format.
class kept_error_state {
  public:
    kept_error_state() : error_(errno), host_error_(h_errno) {}
    ~kept_error_state() {
        h_errno = host_error_;
        errno = error_;
    }
    kept_error_state(const kept_error_state&) = delete;
    kept_error_state& operator=(const kept_error_state&) = delete;
    int error() const { return error_; }
    int host_error() const { return host_error_; }

  private:
    int error_;
    int host_error_;
};

std::string lookup_outcome(const char* name, const hostent* found, int host_error) {
    std::string detail = name ? name : "(null)";
    if (found) return detail + ": found as " + (found->h_name ? found->h_name : "(no name)");
    return detail + ": not found (" + hstrerror(host_error) + ")";
}

}  // namespace

extern "C" {

int system(const char* command) {
    static const auto next = next_definition<int (*)(const char*)>("system");
    userstat_host::timed_span span;
    const int status = next(command);
    if (span) {
        const kept_error_state kept;
        span.finish(userstat_host::tool_in_command(command),
                    command ? userstat_host::system_outcome(status, kept.error())
                            : "asked whether a shell exists: " + std::to_string(status));
    }
    return status;
}

hostent* gethostbyname(const char* name) {
    static const auto next = next_definition<hostent* (*)(const char*)>("gethostbyname");
    userstat_host::timed_span span;
    hostent* const found = next(name);
    if (span) {
        const kept_error_state kept;
        span.finish("name lookup", lookup_outcome(name, found, kept.host_error()));
    }
    return found;
}

int gethostbyname_r(const char* name, hostent* storage, char* buffer, size_t length, hostent** result,
                    int* host_error) {
    using function = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);
    static const auto next = next_definition<function>("gethostbyname_r");
    userstat_host::timed_span span;
    const int answer = next(name, storage, buffer, length, result, host_error);
    if (span) {
        const kept_error_state kept;
        std::string detail;
        if (answer == ERANGE)
            detail = std::string(name ? name : "(null)") + ": a buffer of " + std::to_string(length) +
                     " bytes is too small";
        else
            detail = lookup_outcome(name, result ? *result : nullptr, host_error ? *host_error : 0);
        span.finish("name lookup", detail);
    }
    return answer;
}

}  // extern "C"
