// The command line of userstat-host: what the user asked for, checked before
// anything is loaded or run.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace userstat_host {

// One --set or --unset, kept in command-line order.
struct variable_edit {
    bool unset = false;
    std::string name;
    std::string value;
};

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
    bool explain = false;               // --explain: the checker lists every conversion and the document
    std::optional<std::string> format;  // --format text|json: the checker's output
    bool timing = false;                // --timing: after each call, where its time went
};

struct command_line_result {
    host_options options;
    std::string error;  // why the command line was refused; empty when accepted
};

// Parses the arguments after the program name. Options that take a value
// accept both "--name VALUE" and "--name=VALUE".
command_line_result parse_command_line(const std::vector<std::string>& args);

// The text of --help.
std::string help_text();

// The text of --version: the program's name and the release it belongs to.
std::string version_text();

}  // namespace userstat_host
