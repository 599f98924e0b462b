// The filters of GET /api/summary, read from its query parameters.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "collector/dashboard/dashboard.h"

namespace userstat_collector {

// since, until (YYYY-MM-DD, a real date), product and version, and by (day,
// week or month); an empty or absent parameter does not filter. Fails when a
// date is not one, by is none of its units, or a parameter is given twice.
outcome<report_filters> filters_from_query(const std::multimap<std::string, std::string>& params);

}  // namespace userstat_collector
