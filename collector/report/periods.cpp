/*
 * Converts day texts to seconds since the epoch, calculates there, and formats the result back to
 * text. seconds_of and formatted are the two ends of that path. periods_from walks a range one day
 * at a time and lets period_of name the period of each day.
 */
#include "collector/report/periods.h"

#include <ctime>

namespace userstat_collector {
namespace {

constexpr std::int64_t day_seconds = 86400;

// The day's midnight, UTC, in seconds since the epoch.
std::int64_t seconds_of(const std::string& day) {
    std::tm parts{};
    parts.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(day.substr(8, 2));
    // timegm reads the parts as UTC whatever the local time zone, so days are exactly 86400
    // seconds apart and the division in days_after leaves no remainder.
    return static_cast<std::int64_t>(timegm(&parts));
}

std::string formatted(std::int64_t seconds, const char* format) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

}  // namespace

std::string period_unit_for(std::int64_t days) {
    if (days <= 62) return "day";
    if (days <= 400) return "week";
    return "month";
}

std::int64_t days_after(const std::string& first, const std::string& last) {
    return (seconds_of(last) - seconds_of(first)) / day_seconds;
}

std::string day_shifted(const std::string& day, std::int64_t days) {
    return formatted(seconds_of(day) + days * day_seconds, "%Y-%m-%d");
}

std::string period_of(const std::string& day, const std::string& unit) {
    // %G is the year that owns ISO week %V: 2027-01-01 gives 2026-W53, where %Y would give
    // 2027-W53.
    if (unit == "week") return formatted(seconds_of(day), "%G-W%V");
    if (unit == "month") return day.substr(0, 7);
    return day;
}

std::vector<std::string> periods_from(const std::string& first, const std::string& last,
                                      const std::string& unit) {
    std::vector<std::string> periods;
    const std::int64_t end = seconds_of(last);
    for (std::int64_t at = seconds_of(first); at <= end; at += day_seconds) {
        std::string period = period_of(formatted(at, "%Y-%m-%d"), unit);
        // Days ascend, so a repeated period can only equal the last one kept.
        if (periods.empty() || periods.back() != period) periods.push_back(std::move(period));
    }
    return periods;
}

}  // namespace userstat_collector
