// One run of userstat-host with the plug-in under test, set up the way an
// installer would make it, and the pieces such a run is made of.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/process.h"

// The arguments every run gives: the plug-in under test and the log file.
std::vector<std::string> plugin_and_log(const std::string& log_file);

// Copies the test templates into FOLDER/kova_user_stat.
void put_templates(const std::string& folder);
std::string templates_fixture();

// Inline, so that the tests' own tables of cases, initialised before main,
// always find them made.

// A loopback address where nothing listens.
inline const std::string closed_address = "http://127.0.0.1:9/statistics";

// One run of an installer, userstat-host unless told otherwise, in a scratch
// folder that is also its current folder (so a smuggled "touch smuggled"
// would leave its marker there). TEMP_FOLDER is a folder holding the test
// templates; HOME is a folder without a product database; TMPDIR is the
// scratch folder. Change any of it before run(). This is the one way the
// suites start an installer.
struct installer_run {
    scratch_folder scratch;
    // Empty: userstat-host, given --plugin and --log (unless
    // plugin_and_log is false), then --set NAME=VALUE for each variable,
    // then args. Another installer gets args alone, and the variables in its
    // environment, where the binding hosts read them.
    std::string program;
    bool plugin_and_log = true;
    std::string plugin;                                            // --plugin; the plug-in under test
    std::string temp;                                              // TEMP_FOLDER; empty: left unset
    std::map<std::string, std::string> variables;                  // the session's variables
    std::vector<std::string> args;                                 // further options
    std::vector<std::pair<std::string, std::string>> environment;  // after the defaults above
    run_options options;
    timed_host_result result;

    // Without LAY_OUT_TEMP, TEMP_FOLDER is left unset and nothing is made
    // in the scratch folder before the run.
    explicit installer_run(bool lay_out_temp = true);
    void run();
    std::string log_file() const { return scratch / "install.log"; }
    std::vector<log_record> log() const { return read_log(log_file()); }
    // Whether a log record has exactly this text (error records too).
    bool logged(const std::string& text) const;
    // TEMP_FOLDER, a relative one under the scratch folder; without one, the
    // folder that the host laid out and named.
    std::string temp_folder() const;
    std::string document() const;  // stat_data.json in temp_folder()
    bool smuggled() const;         // the marker of a smuggled command
};

// The address of a server that takes every connection and never answers,
// once serve_silently has set a run up for it.
inline constexpr int silent_port = 8089;
inline const std::string silent_address = "http://127.0.0.1:" + std::to_string(silent_port) + "/statistics";

// Points the run's session at silent_address and starts that server in the
// run's child, right before the host (the child's network namespace is the
// run's own, so the port is free). It replaces any prepare set before. The
// file returned gets a line for each connection the server takes.
std::string serve_silently(installer_run& r);
