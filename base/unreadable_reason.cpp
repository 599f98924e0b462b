// Probing a path the way a reader meets it: access() for what is missing or
// forbidden, then a one-byte read and a seek for what opens but is no file
// (a folder, a named pipe). The open does not block, so a pipe without a
// writer cannot hold the call.
#include "base/unreadable_reason.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string error_text(int number) {
    char buffer[256];
    // The GNU form returns the text, which may or may not be in the buffer.
    return strerror_r(number, buffer, sizeof buffer);
}

}  // namespace

std::string unreadable_reason(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) return error_text(errno);
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return error_text(errno);
    char byte;
    const ssize_t got = read(descriptor, &byte, 1);
    const int read_error = errno;
    // A pipe cannot seek; its reader would wait for a writer.
    const bool is_pipe = lseek(descriptor, 0, SEEK_END) < 0 && errno == ESPIPE;
    close(descriptor);
    if (got < 0) return error_text(read_error);
    if (is_pipe) return "it is a named pipe, not a file";
    return std::string();
}
