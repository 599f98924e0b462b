// Reads and checks the report filters of the dashboard's data request.
#include "collector/dashboard/summary_query.h"

#include <iterator>

namespace userstat_collector {

namespace {

struct filter_field {
    const char* name;
    std::optional<std::string> report_filters::*member;
    bool is_date;
};

const filter_field filter_fields[] = {
    {"since", &report_filters::since, true},
    {"until", &report_filters::until, true},
    {"product", &report_filters::product, false},
    {"version", &report_filters::version, false},
};

}  // namespace

outcome<report_filters> filters_from_query(const std::multimap<std::string, std::string>& params) {
    report_filters filters;
    for (const filter_field& field : filter_fields) {
        auto [first, end] = params.equal_range(field.name);
        if (first == end) continue;
        if (std::next(first) != end) {
            return failure{std::string(field.name) + " is given more than once"};
        }
        const std::string& value = first->second;
        if (value.empty()) continue;
        if (field.is_date && !is_day(value)) {
            return failure{std::string(field.name) + " must be a date as YYYY-MM-DD"};
        }
        filters.*field.member = value;
    }
    return filters;
}

}  // namespace userstat_collector
