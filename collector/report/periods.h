// The periods that a report groups its days in: days, ISO 8601 weeks and
// months, all in UTC. Days are YYYY-MM-DD texts, as the count tables keep them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace userstat_collector {

// The unit for a view of `days` days when the report is not given one: days
// up to about two months, weeks up to about a year, months beyond.
std::string period_unit_for(std::int64_t days);

// How many days `last` lies after `first` (negative when before).
std::int64_t days_after(const std::string& first, const std::string& last);

// The day `days` days after `day` (before it when negative).
std::string day_shifted(const std::string& day, std::int64_t days);

// The period of `unit` that holds `day`: the day itself, its ISO week as
// "2026-W02" (the week's year, which differs from the day's around New
// Year), or its month as "2026-01".
std::string period_of(const std::string& day, const std::string& unit);

// Every period of `unit` from the one that holds `first` to the one that
// holds `last`, in order, those without a day counted included.
std::vector<std::string> periods_from(const std::string& first, const std::string& last,
                                      const std::string& unit);

}  // namespace userstat_collector
