// The server: the ingest address and the dashboard on the HTTP edge, until
// SIGTERM or SIGINT.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "collector/commands/commands.h"
#include "collector/dashboard/access_rule.h"
#include "collector/dashboard/dashboard.h"
#include "collector/http/http_server.h"
#include "collector/ingest/group_writer.h"
#include "collector/ingest/ingest_server.h"
#include "collector/log.h"
#include "collector/metrics/metrics.h"
#include "collector/options.h"
#include "collector/report/summary.h"
#include "collector/store/database.h"

namespace userstat_collector {
namespace {

// The dashboard's settings from the collector's, or nothing with `why` set
// when the dashboard must not start: a token file without a token, no token
// beyond loopback, Chart.js missing.
std::optional<dashboard_settings> dashboard_settings_of(const server_settings& settings, std::string& why) {
    dashboard_settings shown;
    shown.listen_host = settings.dashboard_listen.host;
    shown.listen_port = settings.dashboard_listen.port;
    shown.allowed_hosts = settings.dashboard_hosts;
    // With a certificate the dashboard is served over HTTPS too, so that its
    // token never crosses the network in clear, and the cookie says so.
    shown.https = !settings.tls_cert.empty();
    if (!settings.dashboard_token_file.empty()) {
        shown.token = read_token_file(settings.dashboard_token_file, why);
        if (!why.empty()) return std::nullopt;
    }
    why = dashboard_refusal(shown);
    if (!why.empty()) return std::nullopt;
    return shown;
}

// What the ingest address takes of the settings.
ingest_settings ingest_settings_of(const server_settings& settings) {
    ingest_settings out;
    out.path = settings.path;
    out.body_limit = settings.body_limit;
    out.max_depth = settings.max_depth;
    return out;
}

// The edge's settings for one of the collector's addresses.
http_server_settings edge_settings(const server_settings& settings, const endpoint& address, bool tls) {
    http_server_settings edge;
    edge.host = address.host;
    edge.port = address.port;
    if (tls) {
        edge.tls_cert = settings.tls_cert;
        edge.tls_key = settings.tls_key;
    }
    edge.limits.request_seconds = settings.request_timeout;
    edge.limits.idle_seconds = settings.idle_timeout;
    edge.limits.body_bytes = settings.body_limit;
    edge.limits.connections = settings.max_connections;
    edge.limits.connections_per_address = settings.max_connections_per_address;
    edge.limits.trusted_proxies = settings.trusted_proxies;
    edge.threads = settings.workers ? settings.workers : std::max(2u, std::thread::hardware_concurrency());
    return edge;
}

// Connections are descriptors: the soft limit (often 1024) rises to the
// hard one, which the administrator set.
void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int run_server(const server_settings& settings) {
    layout where = layout_of(settings.templates);
    std::optional<dashboard_settings> shown;
    if (settings.dashboard) {
        std::string why;
        shown = dashboard_settings_of(settings, why);
        if (!shown) {
            log_line(log_level::error, why);
            return 1;
        }
    }
    if (!settings.from_credentials.empty()) {
        std::string names;
        for (const std::string& name : settings.from_credentials) names += (names.empty() ? "" : ", ") + name;
        log_line(log_level::info, "taking " + names + " from $CREDENTIALS_DIRECTORY");
    }
    // The store is opened at start, so that a wrong --db shows at once.
    // Only a PostgreSQL server that cannot be reached yet (it may be
    // starting beside the collector) is waited for: the addresses answer
    // 503 meanwhile and the writer tries again. Later outages are answered
    // 503 until the store is back.
    bool reached = true;
    try {
        std::unique_ptr<database> db = open_database(settings.db);
    } catch (const store_unavailable& fault) {
        if (!names_postgresql(settings.db) || settings.check_config) throw;
        log_line(log_level::warning, std::string("store unavailable at start: ") + fault.what() +
                                         "; answering 503 until it is reached, trying again in 1 s");
        metrics().store_errors_of(store_error::unavailable).add();
        reached = false;
    }
    if (settings.check_config) {
        std::cerr << "configuration is valid: store "
                  << (names_postgresql(settings.db) ? "PostgreSQL" : "SQLite") << ", " << where.size()
                  << " members in the layout\n";
        return 0;
    }

    // SIGTERM and SIGINT are taken by one thread with sigwait, so every other
    // thread runs with them blocked and no handler runs mid-request.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    group_writer writer(
        settings.db, settings.group_window_ms,
        [](const std::string& text) { log_line(log_level::error, text); }, reached);
    if (shown) {
        shown->version = USERSTAT_VERSION;
        shown->store_wait = [&writer] { return writer.seconds_until_reached(); };
    }
    raise_descriptor_limit();
    bool tls = !settings.tls_cert.empty();
    std::unique_ptr<http_server> ingest, dashboard;
    try {
        http_server_settings ingest_edge = edge_settings(settings, settings.listen, tls);
        ingest_edge.counts = metrics().server("ingest", {settings.path});
        ingest = std::make_unique<http_server>(ingest_edge,
                                               ingest_handler(ingest_settings_of(settings), where, writer),
                                               ingest_header_check(ingest_settings_of(settings)));
        if (settings.dashboard) {
            // The dashboard reads the report while it answers, so its
            // handler runs on a few threads of its own; each data request
            // opens the store anew, as the command line does, so that one
            // that failed cannot leave a broken connection behind.
            http_server_settings shown_edge =
                edge_settings(settings, settings.dashboard_listen, shown->https);
            shown_edge.threads = 1;
            shown_edge.handler_threads = 4;
            shown_edge.counts = metrics().server("dashboard", dashboard_paths());
            dashboard = std::make_unique<http_server>(
                shown_edge,
                dashboard_handler(*shown, [where_stored = settings.db](const report_filters& filters) {
                    std::unique_ptr<database> db = open_database(where_stored, store_open::existing);
                    return summary_text(summarise(*db, filters));
                }));
        }
    } catch (const std::runtime_error& fault) {
        log_line(log_level::error, fault.what());
        return 1;
    }
    int port = ingest->bind();
    if (port < 0) {
        log_line(log_level::error,
                 "cannot listen on " + settings.listen.host + ":" + std::to_string(settings.listen.port));
        return 1;
    }
    int dashboard_port = -1;
    if (dashboard) {
        dashboard_port = dashboard->bind();
        if (dashboard_port < 0) {
            log_line(log_level::error, "cannot listen on " + settings.dashboard_listen.host + ":" +
                                           std::to_string(settings.dashboard_listen.port));
            return 1;
        }
    }
    log_line(log_level::info,
             std::string("listening on ") + (tls ? "https://" : "http://") + settings.listen.host + ":" +
                 std::to_string(port) + settings.path +
                 (dashboard ? ", dashboard on " + std::string(shown->https ? "https://" : "http://") +
                                  settings.dashboard_listen.host + ":" + std::to_string(dashboard_port) + "/"
                            : std::string()));

    ingest->start();
    if (dashboard) dashboard->start();
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    log_line(log_level::info, std::string("stopping on ") +
                                  (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") +
                                  ": finishing the requests in flight");
    // The servers close their waiting connections and let the requests in
    // their handlers be answered, whose documents the writer still commits;
    // then the writer ends.
    ingest->stop();
    if (dashboard) dashboard->stop();
    writer.stop();
    log_line(log_level::info, "stopped");
    return 0;
}

}  // namespace

int serve_command(const std::vector<std::string>& arguments) {
    return run_server(parse_server_arguments(arguments));
}

}  // namespace userstat_collector
