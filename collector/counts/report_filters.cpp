/*
 * Checks the text of report filters, a day or a period unit, and answers yes or no without keeping
 * anything.
 */
#include "collector/counts/report_filters.h"

#include <ctime>

namespace userstat_collector {

bool is_day(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    std::tm parts{};
    parts.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(text.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(text.substr(8, 2));
    std::tm normal = parts;
    if (timegm(&normal) == -1) return false;
    // timegm turns 2023-02-30 into March 2, so a day or month that changed means the date does not
    // exist.
    return normal.tm_mday == parts.tm_mday && normal.tm_mon == parts.tm_mon;
}

bool is_period_unit(const std::string& text) { return text == "day" || text == "week" || text == "month"; }

}  // namespace userstat_collector
