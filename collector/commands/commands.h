// The collector's commands, each in a file of its own, picked by main.cpp's
// table by the first argument. Each takes the arguments after its name and
// returns the exit status, or why it could not run, which main.cpp prints
// (the option parser still throws usage_error for a wrong command line).
#pragma once

#include <string>
#include <vector>

#include "collector/layout/layout.h"
#include "collector/outcome.h"

namespace userstat_collector {

// The server, which also runs when the first argument names no command.
outcome<int> serve_command(const std::vector<std::string>& arguments);
outcome<int> report_command(const std::vector<std::string>& arguments);
outcome<int> copy_command(const std::vector<std::string>& arguments);
outcome<int> prune_command(const std::vector<std::string>& arguments);

// The layout of the templates in a folder, or the shipped one for "".
inline outcome<layout> layout_of(const std::string& templates) {
    return templates.empty() ? shipped_layout() : layout_from_templates(templates);
}

}  // namespace userstat_collector
