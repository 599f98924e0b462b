// The dashboard: the page, its script, style sheet and Chart.js, the report
// as GET /api/summary and the collector's counts as GET /metrics, the
// handler of the dashboard's own HTTP server behind its Host and token
// checks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collector/http/http_server.h"
#include "collector/outcome.h"
#include "collector/report/summary.h"

namespace userstat_collector {

struct dashboard_settings {
    // The address the dashboard listens on, as given to --dashboard-listen.
    std::string listen_host = "127.0.0.1";
    int listen_port = 8081;
    // The token from --dashboard-token-file; required unless the address is
    // loopback.
    std::optional<std::string> token;
    // Host names, beside the listen address, that browsers may use to reach
    // the dashboard (a reverse proxy's name, a DNS name of the machine).
    std::vector<std::string> allowed_hosts;
    // Served over HTTPS: the cookie is then marked Secure.
    bool https = false;
    std::string chart_js_path = "/usr/share/javascript/chart.js/chart.min.js";
    // The program's version, for GET /metrics.
    std::string version;
    // Seconds until the collector has tried to reach its store again, or 0
    // once it has reached it; while not 0 the report is answered 503 without
    // the store being asked. Unset: always reached.
    std::function<int()> store_wait;
};

// The report as the collector's JSON, for the given filters, or why it
// cannot be read now.
using summary_source = std::function<outcome<std::string>(const report_filters&)>;

// Succeeds when the collector may start with these settings; fails with why
// not (no token on an address beyond loopback or for a Host name other than
// loopback's, Chart.js unreadable).
outcome<void> dashboard_refusal(const dashboard_settings& settings);

// The dashboard's own paths, for counting its requests by path.
std::vector<std::string> dashboard_paths();

// Every dashboard path: the Host and token checks first, the security
// headers on every answer. It blocks while the report is read, so its
// server runs it on a pool of its own.
http_handler dashboard_handler(const dashboard_settings& settings, summary_source source);

}  // namespace userstat_collector
