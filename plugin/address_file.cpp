// Writing and removing the tools' address files.
#include "plugin/address_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

address_file::address_file(std::string path, const std::string& text) : path_(std::move(path)) {
    unlink(path_.c_str());
    // O_EXCL: never write through a link or into a file that someone else
    // made, and so may read, between the unlink and here.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd == -1) {
        failure_ = std::strerror(errno);
        return;
    }
    created_ = true;
    std::string::size_type done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure_ = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        done += static_cast<std::string::size_type>(n);
    }
    if (close(fd) != 0 && failure_.empty()) failure_ = std::strerror(errno);
    written_ = failure_.empty();
}

address_file::~address_file() {
    if (created_) unlink(path_.c_str());
}

std::string curl_config_quote(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}
