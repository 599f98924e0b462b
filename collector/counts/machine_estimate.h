// How many machines a number of distinct machine codes stands for. The code
// is a CRC-16, so two machines share a code long before the 65,536 codes run
// out, and the distinct count undercounts; this turns it into an estimate
// with a range, assuming codes spread evenly over the machines.
#pragma once

#include <cstdint>
#include <optional>

namespace userstat_collector {

// The codes a CRC-16 can give.
inline constexpr std::int64_t machine_code_values = 65536;

// How wide the range is, in standard deviations of the distinct count: 2.58
// holds the true number in 99% of fleets, so that even a small sample of
// fleets finds it in 95% of them.
inline constexpr double machine_range_deviations = 2.576;

// Below this many codes never seen the range rests on a few empty codes, and
// the slightest unevenness of the codes moves it by far more than it says:
// no number is given, only a lower bound.
inline constexpr std::int64_t least_unseen_codes = 20;

struct machine_estimate {
    // The expected number of machines, and the range that holds the true one
    // (low <= machines <= high); unset when too few codes are left unseen.
    std::optional<std::int64_t> machines, low, high;
    // Set instead of the three: there are more machines than this.
    std::optional<std::int64_t> more_than;
};

// The estimate from the number of distinct codes seen. The caller counts only
// codes of machines: the code of the scan's fallback text (fallback_machine_code,
// "4VQK") is that of every machine without a usable address and stays out.
// A count of 65,536 or more (all codes seen, or posted codes that are not
// codes at all) gives only a lower bound.
machine_estimate estimate_machines(std::int64_t codes_seen);

}  // namespace userstat_collector
