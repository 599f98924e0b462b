// The collector's settings: from a config file (name = value, the long
// option names without their dashes) and then the command line, which wins.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/counts/report_filters.h"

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
    bool check_config = false;
    // The credentials of systemd's LoadCredential= that gave a setting.
    std::vector<std::string> from_credentials;
};

struct report_settings {
    std::string db;
    report_filters filters;
    std::string format = "text";
};

struct copy_settings {
    std::string from, to;
    std::string templates;  // the destination's layout; empty: the shipped one
};

class usage_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

endpoint parse_endpoint(const std::string& text);

// Throw usage_error with the reason.
server_settings parse_server_arguments(const std::vector<std::string>& arguments);
report_settings parse_report_arguments(const std::vector<std::string>& arguments);
copy_settings parse_copy_arguments(const std::vector<std::string>& arguments);

extern const char usage_text[];

}  // namespace userstat_collector
