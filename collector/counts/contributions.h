// What one stored document adds to the aggregates that reports read: counts
// per day, product, version, dimension and value, and for a time bin the
// smallest and largest time in it. The dimension names are the report's own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "collector/layout/record.h"

namespace userstat_collector {

struct aggregate_key {
    std::string day, product, version, dim, value;
    bool operator<(const aggregate_key& other) const {
        return std::tie(day, product, version, dim, value) <
               std::tie(other.day, other.product, other.version, other.dim, other.value);
    }
};

// The change to one aggregate row. Only a time bin has extremes.
struct aggregate_delta {
    std::int64_t n = 0;
    std::optional<double> smallest, largest;
    void add_time(double seconds) {
        ++n;
        if (!smallest || seconds < *smallest) smallest = seconds;
        if (!largest || seconds > *largest) largest = seconds;
    }
    void add(const aggregate_delta& other) {
        n += other.n;
        if (other.smallest && (!smallest || *other.smallest < *smallest)) smallest = other.smallest;
        if (other.largest && (!largest || *other.largest > *largest)) largest = other.largest;
    }
};

using aggregate_deltas = std::map<aggregate_key, aggregate_delta>;

// The code that the plug-in sends when it finds no hardware address.
inline constexpr char fallback_machine_code[] = "4VQK";

// The outcome names in report order; any other status counts as NA.
inline constexpr const char* outcome_names[] = {"success", "fail", "cancel", "NA"};

// Every key of the count tables is cut to this many bytes, at a UTF-8
// boundary, so that no posted value makes an index row too large for
// PostgreSQL (2,704 bytes) or one post's count rows large.
inline constexpr std::size_t count_key_bytes = 256;

// The items of a list value (visited dialogs, products present) that count
// on their own; a document with more counts once more in "<dim>_more".
inline constexpr std::size_t counted_items = 64;

// How far a document's own timestamp may lie from the time it was first
// received for its day to count: a clock further off counts the day received.
inline constexpr std::int64_t clock_behind_seconds = 30 * 86400;
inline constexpr std::int64_t clock_ahead_seconds = 86400;

// The first line of a release text.
std::string first_line(const std::string& text);

// The breakdowns: each counts a document once under the value of one column,
// shaped by `value_of` where it has one. Both the counts and the report
// read this table, in this order.
struct breakdown_dimension {
    const char* dim;
    std::optional<std::string> record::*member;
    std::string (*value_of)(const std::string& text) = nullptr;
};

inline constexpr breakdown_dimension breakdown_dimensions[] = {
    {"platform", &record::platform},
    {"release", &record::release, &first_line},
    {"arch_bits", &record::arch_bits},
    {"ui_mode", &record::ui_mode},
    {"installer_mode", &record::installer_mode},
    {"lang", &record::lang},
    {"source", &record::source},
    {"cpu_vendor", &record::cpu_vendor},
    {"mode", &record::mode},
    {"action", &record::action},
    {"integration_type", &record::integration_type},
};

// Lists of "name:value" items that count an item as "name:value" (cut to a
// count key) where its value is not `fine`, among failed and cancelled
// installations only where `failures_only`. At most counted_items of a list
// count, the rest once in "<dim>_more"; a value that is not such a list
// counts once in "<dim>_unreadable" and none of its items count.
struct item_dimension {
    const char* dim;
    std::optional<std::string> record::*member;
    bool failures_only;
    const char* fine = nullptr;
};

inline constexpr item_dimension item_dimensions[] = {
    {"failed_unit", &record::units_retcodes, true, "0"},
    {"failed_prereq", &record::prereqs, true, "ok"},
    {"prereq_state", &record::prereqs, false},
};

// `text` cut to count_key_bytes without splitting a UTF-8 sequence.
std::string count_key(const std::string& text);

// The day a document counts on: its own timestamp (UTC) when it has one
// within the window around `first_received`, else the day first received.
// `clock_off` is set when a timestamp was given but lay outside the window.
std::string day_of(const std::optional<std::int64_t>& sent_at, std::int64_t first_received,
                   bool* clock_off = nullptr);

std::string outcome_of(const std::optional<std::string>& status);

// A new document: a JSON one with its record, or a body that is not JSON
// (record nullptr). `clock_off` counts it in "clock_off".
void add_document(aggregate_deltas& deltas, const std::string& day, const record* fields,
                  bool clock_off = false);

// Posts of a document beyond its first.
void add_repeats(aggregate_deltas& deltas, const std::string& day, const record* fields,
                 std::int64_t repeats);

}  // namespace userstat_collector
