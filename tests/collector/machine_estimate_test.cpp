// The machines estimate against fleets of known size, whose hardware
// addresses are written as the scan writes them and turned into codes by the
// plug-in's own functions.
#include "collector/counts/machine_estimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "collector/counts/contributions.h"
#include "machine/interfaces.h"
#include "machine/machine_code.h"

using namespace userstat_collector;

namespace {

// Six bytes (the low 48 bits) as the scan writes them: upper-case
// hexadecimal pairs joined by colons.
std::string address_text(std::uint64_t address) {
    static const char hex[] = "0123456789ABCDEF";
    char text[17];
    for (int byte = 0; byte < 6; ++byte) {
        const unsigned value = (address >> (8 * (5 - byte))) & 0xFF;
        text[3 * byte] = hex[value >> 4];
        text[3 * byte + 1] = hex[value & 0xF];
        if (byte < 5) text[3 * byte + 2] = ':';
    }
    return std::string(text, sizeof text);
}

// The code of each checksum, through Base26 as the plug-in writes it, so a
// fleet's codes are counted the way the collector counts them: by text,
// with the fallback code left out.
const std::vector<std::string>& code_texts() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> all;
        for (unsigned checksum = 0; checksum <= 0xFFFF; ++checksum) all.push_back(Base26(checksum, 4));
        return all;
    }();
    return codes;
}

// The distinct codes, other than the fallback code, of a fleet of addresses.
template <class Addresses>
std::int64_t codes_seen(std::int64_t machines, Addresses address_of) {
    std::vector<bool> seen(machine_code_values);
    for (std::int64_t machine = 0; machine < machines; ++machine)
        seen[ChkSum16(Upper(address_text(address_of(machine))))] = true;
    std::int64_t distinct = 0;
    for (std::size_t checksum = 0; checksum < seen.size(); ++checksum)
        distinct += seen[checksum] && code_texts()[checksum] != fallback_machine_code;
    return distinct;
}

bool holds(const machine_estimate& estimate, std::int64_t machines) {
    if (estimate.more_than) return machines > *estimate.more_than;
    return *estimate.low <= machines && machines <= *estimate.high;
}

constexpr std::array<std::int64_t, 3> fleet_sizes = {1'000, 50'000, 200'000};

// A unicast address of a random vendor (the multicast bit clear).
std::uint64_t random_address(std::mt19937_64& random) { return random() & 0xFEFFFFFFFFFFull; }

TEST(MachineEstimate, the_fallback_text_gives_the_code_that_callers_leave_out) {
    EXPECT_EQ(Base26(ChkSum16(Upper(fallback_mac_text)), 4), fallback_machine_code);
}

TEST(MachineEstimate, edge_counts_give_their_fixed_answers) {
    struct row {
        const char* name;
        std::int64_t codes;
        std::optional<std::int64_t> machines;
        bool more_than;  // a lower bound in place of the estimate
    };
    const std::int64_t all = machine_code_values;
    const std::vector<row> rows = {
        {"no code", 0, 0, false},
        {"one code", 1, 1, false},
        {"a negative count, as none", -5, 0, false},
        // Counted in one vendor's fleet of 50,000: ln(1 - d/K) / ln(1 - 1/K).
        {"16,869 codes", 16'869, 19'503, false},
        {"the most codes unseen that still give a number", all - least_unseen_codes, std::nullopt, false},
        {"one code fewer unseen", all - least_unseen_codes + 1, std::nullopt, true},
        {"every code", all, std::nullopt, true},
        // Posted texts that are no codes can push the count past 65,536.
        {"more than every code", all + 1000, std::nullopt, true},
    };
    for (const row& r : rows) {
        const machine_estimate e = estimate_machines(r.codes);
        EXPECT_EQ(e.more_than.has_value(), r.more_than) << r.name;
        EXPECT_EQ(e.machines.has_value(), !r.more_than) << r.name;
        if (r.machines) {
            EXPECT_EQ(e.machines, r.machines) << r.name;
        }
    }
    EXPECT_EQ(estimate_machines(all + 1000).more_than, estimate_machines(all).more_than);

    // So few machines hardly ever share a code: the range is the count itself.
    for (std::int64_t codes : {0, 1, 2, 10}) {
        const machine_estimate e = estimate_machines(codes);
        EXPECT_EQ(e.low, codes);
        EXPECT_EQ(e.high, codes);
    }
}

TEST(MachineEstimate, every_count_gives_an_ordered_range_that_grows_with_it) {
    machine_estimate last = estimate_machines(0);
    for (std::int64_t codes = 1; codes <= machine_code_values + 1; ++codes) {
        const machine_estimate e = estimate_machines(codes);
        if (e.machines) {
            ASSERT_TRUE(e.low && e.high && !e.more_than) << codes;
            ASSERT_LE(codes, *e.low) << codes;
            ASSERT_LE(*e.low, *e.machines) << codes;
            ASSERT_LE(*e.machines, *e.high) << codes;
            ASSERT_LE(*last.machines, *e.machines) << codes;
            ASSERT_LE(*last.low, *e.low) << codes;
            ASSERT_LE(*last.high, *e.high) << codes;
        } else {
            ASSERT_TRUE(e.more_than && !e.low && !e.high) << codes;
            ASSERT_GE(*e.more_than, last.more_than ? *last.more_than : *last.low - 1) << codes;
        }
        last = e;
    }
}

TEST(MachineEstimate, the_range_holds_random_fleets_in_95_of_100_trials) {
    std::mt19937_64 random(20270102);
    for (std::int64_t size : fleet_sizes) {
        const int trials = 100;
        int held = 0;
        double worst = 1;
        for (int trial = 0; trial < trials; ++trial) {
            const machine_estimate e =
                estimate_machines(codes_seen(size, [&](std::int64_t) { return random_address(random); }));
            ASSERT_TRUE(e.machines) << size;
            held += holds(e, size);
            const double ratio = static_cast<double>(*e.machines) / static_cast<double>(size);
            if (std::abs(ratio - 1) > std::abs(worst - 1)) worst = ratio;
        }
        std::printf(
            "random fleets of %lld: the range held the true number in %d of %d, worst estimate/true %.4f\n",
            static_cast<long long>(size), held, trials, worst);
        EXPECT_GE(held, 95) << size << " machines";
    }
}

// Consecutive addresses differ in few bits, and a CRC is linear in its
// bits: they crowd onto fewer codes than random ones, or onto more, by where
// in the vendor's block they start (the vendor's bytes do not matter). The
// estimate, which assumes even codes, is then off by far more than its range
// says; the guide states the bias that this measures.
TEST(MachineEstimate, one_vendors_consecutive_addresses_bias_the_estimate_as_the_guide_says) {
    struct bias {
        std::int64_t size;
        double lowest, highest;  // the band of estimate/true the guide states
    };
    const std::vector<bias> stated = {{1'000, 0.98, 1.01}, {50'000, 0.37, 1.05}, {200'000, 0.37, 1.6}};
    std::mt19937_64 random(20270103);
    for (const bias& b : stated) {
        const int trials = 40;
        int held = 0;
        double lowest = 10, highest = 0, sum = 0;
        for (int trial = 0; trial < trials; ++trial) {
            const std::uint64_t vendor = random_address(random) & 0xFFFFFF000000ull;
            const std::uint64_t first = random() % (0x1000000ull - static_cast<std::uint64_t>(b.size));
            const machine_estimate e =
                estimate_machines(codes_seen(b.size, [&](std::int64_t m) { return vendor | (first + m); }));
            ASSERT_TRUE(e.machines) << b.size;
            held += holds(e, b.size);
            const double ratio = static_cast<double>(*e.machines) / static_cast<double>(b.size);
            lowest = std::min(lowest, ratio);
            highest = std::max(highest, ratio);
            sum += ratio;
        }
        std::printf(
            "one vendor's fleets of %lld: estimate/true from %.3f to %.3f, mean %.3f; range held %d of %d\n",
            static_cast<long long>(b.size), lowest, highest, sum / trials, held, trials);
        EXPECT_GE(lowest, b.lowest) << b.size;
        EXPECT_LE(highest, b.highest) << b.size;
        // The range does not hold these fleets: the guide warns of that too.
        EXPECT_LT(held, trials * 95 / 100) << b.size;
    }
}

}  // namespace
