// The collector's commands, each in a file of its own, picked by main.cpp's
// table by the first argument. Each takes the arguments after its name and
// returns the exit status, or why it could not run, which main.cpp prints.
#pragma once

#include <iostream>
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

// A wrong command line or config file: the option parser's two lines, on
// standard error, and the status that says the usage was wrong.
inline int refuse_usage(const std::string& lines) {
    std::cerr << lines << '\n';
    return 2;
}

// The layout of the templates in a folder, or the shipped one for "".
inline outcome<layout> layout_of(const std::string& templates) {
    return templates.empty() ? shipped_layout() : layout_from_templates(templates);
}

}  // namespace userstat_collector
