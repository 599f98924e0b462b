// The report command: the summary of a store as text, JSON or CSV.
#include <iostream>

#include "collector/commands/commands.h"
#include "collector/options.h"
#include "collector/report/formats.h"
#include "collector/report/summary.h"

namespace userstat_collector {

// Reads the store's summary once as JSON, narrowed by the parsed filters, then renders that one
// value to standard output in the chosen format.
outcome<int> report_command(const std::vector<std::string>& arguments) {
    outcome<report_settings> parsed = parse_report_arguments(arguments);
    if (!parsed) return refuse_usage(parsed.error);
    const report_settings& settings = *parsed.value;
    store_outcome<nlohmann::json> read = summary_of_store(settings.db, settings.filters);
    // Handed back for the caller to print, unlike a usage error, which is already printed and
    // yields status 2.
    if (!read) return failure{read.error};
    const nlohmann::json& summary = *read.value;
    // Any value but "json" or "csv" gives text; only the JSON branch adds a newline here.
    if (settings.format == "json")
        std::cout << summary_text(summary) << '\n';
    else if (settings.format == "csv")
        std::cout << report_as_csv(summary);
    else
        std::cout << report_as_text(summary);
    return 0;
}

}  // namespace userstat_collector
