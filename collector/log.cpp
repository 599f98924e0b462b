#include "collector/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace userstat_collector {
namespace {

// Where the lines go: standard error, or the file's descriptor. One mutex
// keeps lines whole and lets a reopen swap the descriptor between two lines.
struct log_target {
    std::mutex mutex;
    int fd = STDERR_FILENO;
    std::string path;
};

log_target& target() {
    static log_target the_log;
    return the_log;
}

// The file opened for appending, or -1 with `why` set.
int open_log(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) why = "cannot open the log file " + path + ": " + std::strerror(errno);
    return fd;
}

void write_whole(int fd, const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses the line, never the request
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void log_line(log_level level, const std::string& text) {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const char* name = level == log_level::info ? "info" : level == log_level::warning ? "warning" : "error";
    std::string line = std::string(stamp) + " " + name + " " + text + "\n";
    log_target& to = target();
    std::lock_guard<std::mutex> lock(to.mutex);
    write_whole(to.fd, line);
}

std::string log_to_file(const std::string& path) {
    std::string why;
    int fd = open_log(path, why);
    if (fd < 0) return why;
    log_target& to = target();
    std::lock_guard<std::mutex> lock(to.mutex);
    if (to.fd != STDERR_FILENO) ::close(to.fd);
    to.fd = fd;
    to.path = path;
    return {};
}

std::string reopen_log_file() {
    log_target& to = target();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(to.mutex);
        path = to.path;
    }
    if (path.empty()) return "no log file to reopen";
    // Opened before the old one is closed, so that a failure keeps the log
    // going where it went and no line falls between the two.
    return log_to_file(path);
}

std::string log_file_path() {
    log_target& to = target();
    std::lock_guard<std::mutex> lock(to.mutex);
    return to.path;
}

}  // namespace userstat_collector
