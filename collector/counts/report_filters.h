// Which counts a report reads: a range of days and one product or version.
// The command line and the dashboard's query both give them.
#pragma once

#include <optional>
#include <string>

namespace userstat_collector {

struct report_filters {
    std::optional<std::string> since, until;  // YYYY-MM-DD, inclusive, UTC
    std::optional<std::string> product, version;
};

// True for a YYYY-MM-DD that names a real day.
bool is_day(const std::string& text);

}  // namespace userstat_collector
