// Which counts a report reads: a range of days and one product or version,
// and the periods that its installations over time are grouped in. The
// command line and the dashboard's query both give them.
#pragma once

#include <optional>
#include <string>

namespace userstat_collector {

struct report_filters {
    std::optional<std::string> since, until;  // YYYY-MM-DD, inclusive, UTC
    std::optional<std::string> product, version;
    // "day", "week" (ISO weeks) or "month"; unset: as the view's length suits.
    std::optional<std::string> by;
};

// True for one of the period units that `by` takes.
bool is_period_unit(const std::string& text);

// True for a YYYY-MM-DD that names a real day.
bool is_day(const std::string& text);

}  // namespace userstat_collector
