#include "collector/counts/machine_estimate.h"

#include <algorithm>
#include <cmath>

namespace userstat_collector {
namespace {

// n machines over K codes, each code as likely as any other: a code stays
// unseen with probability (1 - 1/K)^n, and two given codes both stay unseen
// with (1 - 2/K)^n. The powers are taken through log1p and expm1, since
// 1 - 1/K and its powers lose most of their digits in plain doubles.
const double codes = static_cast<double>(machine_code_values);
const double log_one_unseen = std::log1p(-1 / codes);
const double log_two_unseen = std::log1p(-2 / codes);
// ln((1 - 1/K)^2 / (1 - 2/K)): the gap between two codes unseen together
// and each unseen alone, which the variance is made of.
const double log_pair_gap = std::log1p(1 / (codes * (codes - 2)));

// The expected number of distinct codes among n machines: K (1 - (1 - 1/K)^n).
double expected_codes(double n) { return -codes * std::expm1(n * log_one_unseen); }

// The standard deviation of that number. Its variance is
// K (K - 1) (1 - 2/K)^n + K (1 - 1/K)^n - K^2 (1 - 1/K)^2n, written as
// K a (1 - a) - K (K - 1) (a^2 - b) with a^2 - b = b expm1(n gap), so that no
// two large terms cancel.
double codes_deviation(double n) {
    const double a = std::exp(n * log_one_unseen);
    const double b = std::exp(n * log_two_unseen);
    const double variance =
        codes * a * -std::expm1(n * log_one_unseen) - codes * (codes - 1) * b * std::expm1(n * log_pair_gap);
    return std::sqrt(std::max(variance, 0.0));
}

// The first whole n from `from` on for which `reached` holds, given that it
// holds for every n after that first one (it changes once, from false to true).
template <class Test>
double first_reached(double from, Test reached) {
    if (reached(from)) return from;
    double below = from, above = std::max(from * 2, 1.0);
    while (!reached(above)) {
        below = above;
        above *= 2;
    }
    while (above - below > 1) {
        const double middle = std::floor((below + above) / 2);
        (reached(middle) ? above : below) = middle;
    }
    return above;
}

}  // namespace

machine_estimate estimate_machines(std::int64_t codes_seen) {
    const double d = static_cast<double>(std::clamp<std::int64_t>(codes_seen, 0, machine_code_values));
    const double z = machine_range_deviations;
    // The distinct count is a whole number, and among a few thousand
    // machines it differs from the number of machines by a handful of shared
    // codes, so the normal range is widened by half a code on each side
    // (without it, 100 machines would fall outside the range in 7% of fleets).
    const double half = 0.5;
    // The fewest machines that could have shown d codes: up to that many,
    // even the range's top end of the distinct count stays below d.
    const double low =
        first_reached(d, [&](double n) { return expected_codes(n) + z * codes_deviation(n) + half >= d; });

    machine_estimate estimate;
    if (machine_code_values - codes_seen < least_unseen_codes) {
        estimate.more_than = static_cast<std::int64_t>(low) - 1;
        return estimate;
    }
    // The n whose expected count is d: ln(1 - d/K) / ln(1 - 1/K).
    const double expected = std::log1p(-d / codes) / log_one_unseen;
    // The most machines that could have shown as few as d codes: the first n
    // whose range's bottom end passes d, less one.
    const double high =
        first_reached(std::floor(expected),
                      [&](double n) { return expected_codes(n) - z * codes_deviation(n) - half > d; }) -
        1;
    estimate.machines = static_cast<std::int64_t>(std::llround(expected));
    estimate.low = static_cast<std::int64_t>(low);
    estimate.high = static_cast<std::int64_t>(std::max(high, std::round(expected)));
    return estimate;
}

}  // namespace userstat_collector
