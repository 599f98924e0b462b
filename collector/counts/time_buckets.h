// The bins of install and download times, in seconds. Each bin of the count
// table also keeps the smallest and largest time it holds, so the report's
// median and percentiles are read between observed times; the edges bound
// them only for counts kept before the bins had those extremes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

namespace userstat_collector {

inline constexpr std::array<double, 40> time_bucket_lows = {
    0,    1,    2,    3,    5,    10,   15,    20,    30,    45,    60,    75,    90,   120,
    150,  180,  240,  300,  360,  420,  480,   600,   720,   900,   1200,  1500,  1800, 2400,
    3000, 3600, 4500, 5400, 7200, 9000, 10800, 14400, 21600, 43200, 86400, 172800};

// The seconds of a time, or nullopt for a time that is not a number: "NA",
// empty, negative, or text around digits.
std::optional<double> time_seconds(const std::string& text);

// The bin that holds a time of zero seconds or more.
std::size_t time_bucket(double seconds);

}  // namespace userstat_collector
