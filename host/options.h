// The command line of userstat-host: what the user asked for, checked before
// anything is loaded or run, and the one table of options that the parser,
// the mode rules and --help all read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/outcome.h"
#include "host/run/vars_file.h"

namespace userstat_host {

struct host_options {
    bool help = false;
    bool version = false;                        // --version
    std::optional<std::string> plugin;           // --plugin; default: see default_plugin_path
    std::vector<std::string> vars_files;         // --vars, read in the order given
    std::vector<variable_edit> edits;            // --set / --unset, applied after every vars file
    std::optional<std::string> templates;        // --templates DIR
    std::optional<std::string> arch;             // --arch NAME
    std::optional<std::string> log_file;         // --log FILE; default: standard error
    bool serve = false;                          // --serve
    int port = 0;                                // --port N; 0 picks a free port
    std::optional<std::string> tls_cert;         // --tls-cert FILE
    std::optional<std::string> tls_key;          // --tls-key FILE
    int calls = 1;                               // --calls N: send_user_stat N times in this process
    std::optional<std::string> check_templates;  // --check-templates DIR: check the templates, run nothing
    bool strict = false;                         // --strict: the checker's warnings are errors
    std::optional<std::string> format;           // --format text|json: the checker's output
    bool explain = false;                        // --explain: the checker shows each value and the sample
    bool timing = false;                         // --timing: after each call, where its time went
};

// The runs an option belongs to, as bits. A normal run loads the plug-in and
// calls it; --serve adds the receiver to a normal run; --check-templates
// replaces the run and loads nothing. An option in no run (--help,
// --version) prints its text and ends the program, whatever else is given.
enum option_mode : unsigned {
    in_run = 1u << 0,
    in_serve = 1u << 1,
    in_check = 1u << 2,
};

// One option of the command line.
struct option_row {
    const char* name;         // "--port"
    const char* placeholder;  // the value in --help, "N"; nullptr: the option takes no value
    unsigned modes;           // option_mode bits: the runs it may be given in; 0 for none
    unsigned selects;         // option_mode bits: the run that giving it asks for; 0 for none
    bool repeatable;          // may be given more than once; else a second one is refused
    const char* partner;      // the option it must be given with; nullptr for none
    const char* help;         // its one line of --help
    // Stores the value in the options, or fails with why the value is
    // refused.
    outcome<void> (*set)(host_options& options, const std::string& value);
};

// Every option, in the order --help lists them.
const std::vector<option_row>& option_table();

// Parses the arguments after the program name. Options that take a value
// accept both "--name VALUE" and "--name=VALUE". The error says why the
// command line was refused.
outcome<host_options> parse_command_line(const std::vector<std::string>& args);

// The text of --help: the usage of each run and one line per option. The
// manual page holds the rest.
std::string help_text();

// The text of --version: the program's name and the release it belongs to.
std::string version_text();

}  // namespace userstat_host
