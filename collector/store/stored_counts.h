// What stored documents add to the count tables, worked out again from their
// stored columns, not from their bodies: those columns are what is counted,
// whatever layout the collector reads bodies with today. The follower adds
// it, a report adds it for the documents not yet counted, and retention
// takes it off.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "collector/counts/contributions.h"
#include "collector/store/database.h"

namespace userstat_collector {

// The columns that stored_posts reads, as a select list.
const std::string& counted_columns();

using machine_key =
    std::tuple<std::string, std::string, std::string, std::string>;  // code, day, product, version

struct stored_counts {
    aggregate_deltas deltas;
    std::map<machine_key, std::int64_t> machines;
};

// Adds what the posts after the first `from` of the document in `row`
// (counted_columns) add, up to its `to`th: its first post counts the
// document, each later one a repeat.
void add_stored_posts(stored_counts& out, const sql_row& row, std::int64_t from, std::int64_t to);

// The posts of the row (its first column).
std::int64_t posts_of(const sql_row& row);

// A time as text that both engines read back as the same double: the store
// interface has no floating-point parameter, and the column's type converts.
sql_value seconds_value(const std::optional<double>& value);

}  // namespace userstat_collector
