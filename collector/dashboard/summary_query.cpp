// Reads and checks the report filters of the dashboard's data request.
#include "collector/dashboard/summary_query.h"

#include <iterator>

namespace userstat_collector {

namespace {

// The member pointer lets the one loop in filters_from_query fill whichever filter a row names.
struct filter_field {
    const char* name;
    std::optional<std::string> report_filters::*member;
    bool (*valid)(const std::string& value);  // nullptr: any text
    const char* needs;                        // what a value that is not valid must be
};

const filter_field filter_fields[] = {
    {"since", &report_filters::since, &is_day, "a date as YYYY-MM-DD"},
    {"until", &report_filters::until, &is_day, "a date as YYYY-MM-DD"},
    {"product", &report_filters::product, nullptr, ""},
    {"version", &report_filters::version, nullptr, ""},
    {"by", &report_filters::by, &is_period_unit, "day, week or month"},
};

}  // namespace

// Walks the table, not the parameters, so an unknown parameter is ignored and the first bad row
// decides the error.
outcome<report_filters> filters_from_query(const std::multimap<std::string, std::string>& params) {
    report_filters filters;
    for (const filter_field& field : filter_fields) {
        auto [first, end] = params.equal_range(field.name);
        if (first == end) continue;
        // Counted before the empty check, so "by=&by=day" fails too.
        if (std::next(first) != end) {
            return failure{std::string(field.name) + " is given more than once"};
        }
        const std::string& value = first->second;
        // Skipped ahead of validation: "since=" leaves the filter unset and is not refused as a
        // bad date.
        if (value.empty()) continue;
        if (field.valid && !field.valid(value)) {
            // Built from the table's texts alone, never the given value, because answer_summary
            // puts the error into its JSON unescaped.
            return failure{std::string(field.name) + " must be " + field.needs};
        }
        filters.*field.member = value;
    }
    return filters;
}

}  // namespace userstat_collector
