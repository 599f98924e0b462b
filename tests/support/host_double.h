// An in-process stand-in for the installer's services that records every call,
// so unit tests can drive the plug-in's code and check what it asked for.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct session_t;

struct logged_line {
    bool is_error;
    std::string text;
};

struct host_double_state {
    std::map<std::string, std::string> variables;
    // Files served by get_file before the real file system is consulted;
    // nullopt makes a path unreadable even when it exists on disk.
    std::map<std::string, std::optional<std::string>> files;
    std::map<std::string, std::string> written;  // write_file calls, last text per path
    // write_file also writes the real file; when false, get_file answers a
    // written path with its last text instead (files above still come first).
    bool write_to_disk = true;
    std::string arch = "x86_64";
    // Replaces running the command for get_command_output when set.
    std::function<std::string(const std::string&)> command_output;
    // Replaces the folder test of file_exists when set.
    std::function<bool(const std::string&)> folder_exists;

    // Called with each line right after it is logged, while the code that
    // logged it is still in the middle of its work.
    std::function<void(const logged_line&)> on_log;

    std::vector<logged_line> log;
    std::vector<std::string> calls;  // "service(argument)" in call order
};

// The one state all services use; reset between tests.
host_double_state& host_double();
void reset_host_double();

// The session handle the tests pass in; the services check they receive it.
session_t* test_session();

// The log texts in order, error lines prefixed with "error: ".
std::vector<std::string> log_texts();
