// The bins of install and download times, in seconds. The report's median
// and percentiles come from them, so their edges bound its precision: finer
// where installations usually fall, about a fifth of a bin's low edge above
// a minute.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace userstat_collector {

inline constexpr std::array<double, 40> time_bucket_lows = {
    0,    1,    2,    3,    5,    10,   15,    20,    30,    45,    60,    75,    90,   120,
    150,  180,  240,  300,  360,  420,  480,   600,   720,   900,   1200,  1500,  1800, 2400,
    3000, 3600, 4500, 5400, 7200, 9000, 10800, 14400, 21600, 43200, 86400, 172800};

// The bin of a time, or nullopt for a time that is not a number: "NA", empty,
// negative, or text around digits.
std::optional<std::size_t> time_bucket(const std::string& text);

}  // namespace userstat_collector
