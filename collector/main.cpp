// userstat-collector: receives the plug-in's documents, keeps each once and
// reports on them. See docs/collector.md.
#include <iostream>
#include <string>
#include <vector>

#include "collector/commands/commands.h"
#include "collector/options.h"

namespace userstat_collector {
namespace {

outcome<int> show_help(const std::vector<std::string>&) {
    std::cout << usage_text;
    return 0;
}

outcome<int> show_version(const std::vector<std::string>&) {
    // The literals are joined at compile time, so USERSTAT_VERSION must itself be a string
    // literal.
    std::cout << "userstat-collector " USERSTAT_VERSION "\n";
    return 0;
}

struct command {
    const char* name;  // the first argument
    outcome<int> (*run)(const std::vector<std::string>& arguments);
};

// Names are compared whole and in order; a new command needs only a row here.
const command commands[] = {
    {"--help", show_help},      {"-h", show_help},      {"help", show_help},      {"--version", show_version},
    {"report", report_command}, {"copy", copy_command}, {"prune", prune_command},
};

// The matched name is dropped before the command runs. With no arguments, or a first one that is
// not in the table, the whole list goes to serve_command, so the server's options arrive
// untouched.
outcome<int> run(const std::vector<std::string>& arguments) {
    if (!arguments.empty())
        for (const command& each : commands)
            if (arguments[0] == each.name) return each.run({arguments.begin() + 1, arguments.end()});
    return serve_command(arguments);
}

}  // namespace
}  // namespace userstat_collector

int main(int argc, char** argv) {
    using namespace userstat_collector;
    try {
        // argv + 1 skips the program's name. A command's value becomes the exit status; a returned
        // failure or an exception gives 1 and a line on standard error.
        outcome<int> status = run(std::vector<std::string>(argv + 1, argv + argc));
        if (status) return *status.value;
        std::cerr << "userstat-collector: " << status.error << '\n';
        return 1;
    } catch (const std::exception& fault) {
        std::cerr << "userstat-collector: " << fault.what() << '\n';
        return 1;
    }
}
