#include "collector/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace userstat_collector {

void log_line(log_level level, const std::string& text) {
    static std::mutex one_line_at_a_time;
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    const char* name = level == log_level::info ? "info" : level == log_level::warning ? "warning" : "error";
    std::string line = std::string(stamp) + " " + name + " " + text + "\n";
    std::lock_guard<std::mutex> lock(one_line_at_a_time);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace userstat_collector
