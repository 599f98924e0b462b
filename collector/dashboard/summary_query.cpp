// Reads and checks the report filters of the dashboard's data request.
#include "collector/dashboard/summary_query.h"

#include <cctype>

namespace userstat_collector {

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_calendar_date(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    int year = std::stoi(text.substr(0, 4));
    int month = std::stoi(text.substr(5, 2));
    int day = std::stoi(text.substr(8, 2));
    static const int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    int last = days_in_month[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
    return day <= last;
}

struct filter_field {
    const char* name;
    std::optional<std::string> summary_filters::*member;
    bool is_date;
};

const filter_field filter_fields[] = {
    {"since", &summary_filters::since, true},
    {"until", &summary_filters::until, true},
    {"product", &summary_filters::product, false},
    {"version", &summary_filters::version, false},
};

}  // namespace

std::optional<summary_filters> filters_from_query(const std::multimap<std::string, std::string>& params,
                                                  std::string& why) {
    summary_filters filters;
    for (const filter_field& field : filter_fields) {
        auto [first, end] = params.equal_range(field.name);
        if (first == end) continue;
        if (std::next(first) != end) {
            why = std::string(field.name) + " is given more than once";
            return std::nullopt;
        }
        const std::string& value = first->second;
        if (value.empty()) continue;
        if (field.is_date && !is_calendar_date(value)) {
            why = std::string(field.name) + " must be a date as YYYY-MM-DD";
            return std::nullopt;
        }
        filters.*field.member = value;
    }
    return filters;
}

}  // namespace userstat_collector
