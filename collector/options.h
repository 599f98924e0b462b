// The collector's settings: from a config file (name = value, the long
// option names without their dashes) and then the command line, which wins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector/counts/report_filters.h"
#include "collector/log.h"
#include "collector/outcome.h"

namespace userstat_collector {

struct endpoint {
    std::string host;
    int port = 0;
};

struct server_settings {
    std::string db;
    endpoint listen{"127.0.0.1", 8080};
    endpoint dashboard_listen{"127.0.0.1", 8081};
    bool dashboard = true;
    std::string path = "/statistics";
    std::string tls_cert, tls_key;
    std::size_t body_limit = 4 * 1024 * 1024;
    double request_timeout = 30;  // seconds for a whole request
    double idle_timeout = 15;     // seconds a connection may wait for its next request
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 256;
    std::vector<std::string> trusted_proxies;  // not limited per address
    std::string templates;                     // empty: the shipped layout
    std::size_t workers = 0;                   // 0: one per CPU, at least 2
    double group_window_ms = 0.2;
    std::size_t max_depth = 64;
    std::string dashboard_token_file;
    std::vector<std::string> dashboard_hosts;
    std::string log_file;  // empty: standard error
    request_lines log_requests = request_lines::all;
    bool check_config = false;
    // The credentials of systemd's LoadCredential= that gave a setting.
    std::vector<std::string> from_credentials;
    int keep_days = 0;  // 0: documents are kept until pruned by hand
};

struct report_settings {
    std::string db;
    report_filters filters;
    std::string format = "text";
};

struct copy_settings {
    std::string from, to;
    std::string templates;  // the destination's layout; empty: the shipped one
    bool merge = false;     // into a store that already holds documents
};

struct prune_settings {
    std::string db;
    std::string before;  // YYYY-MM-DD; empty when keep_days gives it
    int keep_days = 0;
};

inline constexpr const char* default_usage_hint = "see userstat-collector --help";

// One line of a config file, without its comment.
struct config_entry {
    std::string name, value;
};

// A line "name = value", nothing for a blank line or a comment, or why the
// line is neither. "#" starts a comment anywhere outside a value in double
// quotes; the quotes keep a "#" and blanks at either end.
outcome<std::optional<config_entry>> config_entry_of(const std::string& line);

// The line of the usage text that shows the option `name` (without its
// dashes) and its value, or the general hint when there is none.
std::string usage_line_of(const std::string& name);

// The settings, or the two lines that a wrong command line or config file
// is refused with, as the collector prints them: "WHERE: WHAT" (WHERE is
// FILE:LINE in a config file, else the program's name), then one line on
// what to write.
outcome<server_settings> parse_server_arguments(const std::vector<std::string>& arguments);
outcome<report_settings> parse_report_arguments(const std::vector<std::string>& arguments);
outcome<copy_settings> parse_copy_arguments(const std::vector<std::string>& arguments);
outcome<prune_settings> parse_prune_arguments(const std::vector<std::string>& arguments);

extern const char usage_text[];

}  // namespace userstat_collector
