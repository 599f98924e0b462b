// The report as people read it (text) and as spreadsheets read it (CSV).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace userstat_collector {

std::string report_as_text(const nlohmann::json& summary);

// One row per number: section,item,field,count, each cell through csv_cell.
std::string report_as_csv(const nlohmann::json& summary);

// The first characters that make a spreadsheet read a cell as a formula
// (a tab or a carriage return first is skipped over, and what follows read).
inline constexpr const char* csv_formula_leads = "=+-@\t\r";

// One CSV cell: a leading apostrophe when it starts with one of
// csv_formula_leads, and quoted when it holds a comma, quote or line end.
std::string csv_cell(const std::string& text);

}  // namespace userstat_collector
