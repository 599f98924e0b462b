// The collector's commands, each in a file of its own, picked by main.cpp's
// table by the first argument. Each takes the arguments after its name,
// returns the exit status and throws usage_error for a wrong command line.
#pragma once

#include <string>
#include <vector>

#include "collector/layout/layout.h"

namespace userstat_collector {

// The server, which also runs when the first argument names no command.
int serve_command(const std::vector<std::string>& arguments);
int report_command(const std::vector<std::string>& arguments);
int copy_command(const std::vector<std::string>& arguments);
int prune_command(const std::vector<std::string>& arguments);

// The layout of the templates in a folder, or the shipped one for "".
inline layout layout_of(const std::string& templates) {
    return templates.empty() ? shipped_layout() : layout_from_templates(templates);
}

}  // namespace userstat_collector
