/*
 * Reads a time as seconds and finds its bin; time_seconds goes first, since time_bucket expects a
 * finite number of zero or more.
 */
#include "collector/counts/time_buckets.h"

#include <cmath>
#include <cstdlib>

namespace userstat_collector {

std::optional<double> time_seconds(const std::string& text) {
    if (text.empty() || text.size() > 32 || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // strtod stops at a second dot, so "1.2.3" fails the end test.
    if (end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    return seconds;
}

std::size_t time_bucket(double seconds) {
    // 100 seconds gives 12; 172800 and above stay in the last bin, 39.
    std::size_t bucket = 0;
    while (bucket + 1 < time_bucket_lows.size() && seconds >= time_bucket_lows[bucket + 1]) ++bucket;
    return bucket;
}

}  // namespace userstat_collector
