// The report as people read it (text) and as spreadsheets read it (CSV).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace userstat_collector {

std::string report_as_text(const nlohmann::json& summary);

// One row per number: section,item,field,count. A cell that a spreadsheet
// would take for a formula (=, +, -, @ first) gets a leading apostrophe.
std::string report_as_csv(const nlohmann::json& summary);

std::string csv_cell(const std::string& text);

}  // namespace userstat_collector
