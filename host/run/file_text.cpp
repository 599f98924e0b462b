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

}  // namespace

std::optional<std::string> read_regular_file(const std::string& path) {
    std::string why;
    return read_regular_file(path, why);
}

std::optional<std::string> read_regular_file(const std::string& path, std::string& why) {
    // The kind is checked on the open file, so the path cannot change in
    // between; opening without blocking keeps a named pipe that no one
    // writes from holding up the open itself.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> content;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = not_regular(info.st_mode);
    } else {
        content.emplace();
        char chunk[65536];
        ssize_t n;
        while ((n = read(fd, chunk, sizeof chunk)) != 0) {
            if (n > 0) {
                content->append(chunk, static_cast<size_t>(n));
            } else if (errno != EINTR) {
                why = std::strerror(errno);
                content.reset();
                break;
            }
        }
    }
    close(fd);
    return content;
}

}  // namespace userstat_host
