// Reading a whole regular file.
#include "host/run/file_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace userstat_host {
namespace {

std::string not_regular(mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a named pipe"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : nullptr;
    return kind ? std::string("it is ") + kind + ", not a regular file" : "it is not a regular file";
}

outcome<std::string> read_open_file(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return failure{std::strerror(errno)};
    if (!S_ISREG(info.st_mode)) return failure{not_regular(info.st_mode)};
    std::string content;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n > 0)
            content.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            return failure{std::strerror(errno)};
    }
    return content;
}

}  // namespace

outcome<std::string> read_regular_file(const std::string& path) {
    // The kind is checked on the open file, so the path cannot change in
    // between; opening without blocking keeps a named pipe that no one
    // writes from holding up the open itself.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return failure{std::strerror(errno)};
    outcome<std::string> content = read_open_file(fd);
    close(fd);
    return content;
}

}  // namespace userstat_host
