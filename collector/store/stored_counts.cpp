/*
 * Turns one stored row back into count deltas. The select list and the reader share one column
 * order, because cells are read by position. A caller names a range of posts, and ranges that
 * follow on from each other add up to the same totals as one pass: the document and its machine
 * count only in a range that starts at 0.
 */
#include "collector/store/stored_counts.h"

#include <cstdio>

#include "collector/layout/record.h"

namespace userstat_collector {
namespace {

// The columns before the document's text columns, which add_stored_posts
// reads by place; the text columns follow, in the one table's order.
constexpr std::size_t first_text_cell = 5;

std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::stoll(*cell) : 0; }

}  // namespace

const std::string& counted_columns() {
    static const std::string columns = [] {
        std::string list = std::string("posts, first_received, day, parse_error, ") + timestamp_column;
        for (const text_column& each : text_columns) list += std::string(", ") + each.column;
        return list;
    }();
    return columns;
}

std::int64_t posts_of(const sql_row& row) { return number(row[0]); }

void add_stored_posts(stored_counts& out, const sql_row& row, std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    const std::int64_t first_received = number(row[1]);
    const std::string day = row[2].value_or("");
    std::optional<record> fields;
    bool clock_off = false;
    if (!row[3]) {  // no parse error: the body was JSON and its columns are its record
        fields.emplace();
        if (row[4]) fields->timestamp = std::stoll(*row[4]);
        for (std::size_t i = 0; i < std::size(text_columns); ++i)
            (*fields).*text_columns[i].member = row[first_text_cell + i];
        // Called for clock_off alone; the day counted is the stored one.
        day_of(fields->timestamp, first_received, &clock_off);
    }
    const record* r = fields ? &*fields : nullptr;
    if (from == 0) {
        add_document(out.deltas, day, r, clock_off);
        if (r && r->machine_code && *r->machine_code != fallback_machine_code)
            ++out.machines[{count_key(*r->machine_code), day, count_key(r->product.value_or("")),
                            count_key(r->version.value_or(""))}];
    }
    // Post 1 is the document itself, so it is never a repeat: 0 to 3 adds two repeats, 3 to 5 adds
    // two more, 0 to 1 adds none.
    add_repeats(out.deltas, day, r, to - std::max<std::int64_t>(from, 1));
}

sql_value seconds_value(const std::optional<double>& value) {
    if (!value) return std::monostate{};
    char text[32];
    // Seventeen significant digits are enough to tell any two doubles apart.
    std::snprintf(text, sizeof text, "%.17g", *value);
    return std::string(text);
}

}  // namespace userstat_collector
