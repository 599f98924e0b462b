// Handing an address to a tool through an inherited pipe.
#include "plugin/address_pipe.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The shell's redirections take descriptors 0 to 2 for themselves, so the
// read end must lie above them even when the installer runs with one closed.
const int lowest_inherited = 3;

// fcntl through the system call: on i386 the C library's fcntl is a symbol
// of a newer version than the plug-in may ask for.
long control(int fd, int command, long argument) { return syscall(SYS_fcntl, fd, command, argument); }

}  // namespace

address_pipe::address_pipe(const std::string& text) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        failure_ = std::strerror(errno);
        return;
    }
    read_end_ = static_cast<int>(control(ends[0], F_DUPFD_CLOEXEC, lowest_inherited));
    if (read_end_ < 0) failure_ = std::strerror(errno);
    close(ends[0]);
    // Nothing reads before the tool starts: a text longer than the pipe
    // holds fails here rather than waiting for ever.
    if (failure_.empty() && control(ends[1], F_SETFL, O_NONBLOCK) != 0) failure_ = std::strerror(errno);
    std::string::size_type done = 0;
    while (failure_.empty() && done < text.size()) {
        const ssize_t n = write(ends[1], text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            failure_ = errno == EAGAIN ? "the address is longer than a pipe holds" : std::strerror(errno);
        if (n == 0) failure_ = "nothing written";
        if (n > 0) done += static_cast<std::string::size_type>(n);
    }
    close(ends[1]);
}

address_pipe::~address_pipe() {
    if (read_end_ >= 0) close(read_end_);
}

void address_pipe::inherit() const { control(read_end_, F_SETFD, 0); }
