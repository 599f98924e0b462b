// The report: one JSON object, the same for the command line and for the
// dashboard's /api/summary, read from the count tables and, for the
// documents that the follower has not counted yet, from those documents.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collector/counts/report_filters.h"
#include "collector/store/database.h"

namespace userstat_collector {

// Each list of values (dialogs, products, versions, the breakdowns) gives its
// most frequent ones only; "others" holds, by list, how many values were
// left out and their total count.
inline constexpr std::size_t reported_values = 100;

nlohmann::json summarise(database& db, const report_filters& filters);

// The summary of the store at `where`, opened read-only as the command line
// and the dashboard read it: a role granted only SELECT, or a copy on a
// read-only folder, is enough. The store's failures, and the report's own
// statements' (summarise throws as they do), answered with their kind.
store_outcome<nlohmann::json> summary_of_store(const std::string& where, const report_filters& filters);

// The object as text that never fails on invalid UTF-8 in a stored value.
std::string summary_text(const nlohmann::json& summary);

}  // namespace userstat_collector
