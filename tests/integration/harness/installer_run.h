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

// One run of the host as an installer would make it, in a scratch folder
// that is also the host's current folder (so a smuggled "touch smuggled"
// would leave its marker there). TEMP_FOLDER is a folder holding the test
// templates; HOME is a folder without a product database; TMPDIR is the
// scratch folder. Change any of it before run().
struct installer_run {
    scratch_folder scratch;
    std::string plugin;                                            // --plugin; the plug-in under test
    std::string temp;                                              // TEMP_FOLDER; empty: left unset
    std::map<std::string, std::string> variables;                  // each given as --set NAME=VALUE
    std::vector<std::string> args;                                 // further host options
    std::vector<std::pair<std::string, std::string>> environment;  // after the defaults above
    run_options options;
    timed_host_result result;

    installer_run();
    void run();
    std::string log_file() const { return scratch / "install.log"; }
    std::vector<log_record> log() const { return read_log(log_file()); }
    // Whether a log record has exactly this text (error records too).
    bool logged(const std::string& text) const;
    std::string document() const;  // TEMP_FOLDER/stat_data.json
    bool smuggled() const;         // the marker of a smuggled command
};
