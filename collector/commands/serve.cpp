// The server: the ingest address and the dashboard on the HTTP edge, until
// SIGTERM or SIGINT; SIGHUP reopens the log file.
#include <sched.h>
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
#include "collector/ingest/retention.h"
#include "collector/log.h"
#include "collector/metrics/metrics.h"
#include "collector/options.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/database.h"

namespace userstat_collector {
namespace {

// The dashboard's settings from the collector's, or why the dashboard must
// not start: a token file without a token, no token beyond loopback,
// Chart.js missing.
outcome<dashboard_settings> dashboard_settings_of(const server_settings& settings) {
    dashboard_settings shown;
    shown.listen_host = settings.dashboard_listen.host;
    shown.listen_port = settings.dashboard_listen.port;
    shown.allowed_hosts = settings.dashboard_hosts;
    // With a certificate the dashboard is served over HTTPS too, so that its
    // token never crosses the network in clear, and the cookie says so.
    shown.https = !settings.tls_cert.empty();
    if (!settings.dashboard_token_file.empty()) {
        outcome<std::string> token = read_token_file(settings.dashboard_token_file);
        if (!token) return failure{token.error};
        shown.token = std::move(token.value);
    }
    if (outcome<void> usable = dashboard_refusal(shown); !usable) return failure{usable.error};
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

// The cores this process may run on, which taskset, a cgroup's cpuset or
// systemd's CPUAffinity= may make fewer than the machine's: threads past
// them only wait for each other.
unsigned usable_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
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
    edge.threads = settings.workers ? settings.workers : std::max(2u, usable_cores());
    edge.request_log = settings.log_requests;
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

// A line that the operator starting the collector must see: with --log it
// goes to standard error as well, where a terminal or the service manager
// shows it.
void announce(log_level level, const std::string& text) {
    log_line(level, text);
    if (!log_file_path().empty()) std::cerr << text << '\n';
}

int refuse_start(const std::string& why) {
    announce(log_level::error, why);
    return 1;
}

std::string address_text(const endpoint& address) {
    return address.host + ":" + std::to_string(address.port);
}

// Binds `server` to `address`; the port, or -1 once the reason is logged.
int listen_on(http_server& server, const endpoint& address) {
    std::string why;
    int port = server.bind(&why);
    if (port < 0) refuse_start("cannot listen on " + address_text(address) + ": " + why);
    return port;
}

// Takes the signals until one stops the server: SIGHUP reopens the log
// file (logrotate's postrotate sends it) or, without one, is noted and
// ignored, so that it never ends the process. The stopping signal.
int wait_for_stop(const sigset_t& signals) {
    for (;;) {
        int number = 0;
        if (sigwait(&signals, &number) != 0) continue;
        if (number != SIGHUP) return number;
        if (log_file_path().empty()) {
            log_line(log_level::info, "SIGHUP ignored: there is no --log file to reopen");
            continue;
        }
        std::string why = reopen_log_file();
        if (why.empty())
            log_line(log_level::info, "reopened the log file on SIGHUP");
        else
            log_line(log_level::error, why + "; the log goes on in the file it went to");
    }
}

outcome<int> run_server(const server_settings& settings) {
    // SIGHUP is taken by sigwait below; blocked from the start, so that a
    // rotation while the store opens waits instead of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (!settings.log_file.empty() && !settings.check_config) {
        std::string why = log_to_file(settings.log_file);
        if (!why.empty()) return refuse_start(why);
    }
    outcome<layout> read = layout_of(settings.templates);
    if (!read) return failure{read.error};
    const layout& where = *read.value;
    std::optional<dashboard_settings> shown;
    if (settings.dashboard) {
        outcome<dashboard_settings> made = dashboard_settings_of(settings);
        if (!made) return refuse_start(made.error);
        shown = std::move(made.value);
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
    store_outcome<std::unique_ptr<database>> started =
        open_database(settings.db, store_open::create, std::nullopt, where);
    const bool reached = bool(started);
    if (!reached) {
        if (!started.unavailable() || !names_postgresql(settings.db) || settings.check_config)
            return failure{started.error};
        log_line(log_level::warning, "store unavailable at start: " + started.error +
                                         "; answering 503 until it is reached, trying again in 1 s");
        metrics().store_errors_of(store_error::unavailable).add();
    }
    if (settings.check_config) {
        std::cerr << "configuration is valid: store "
                  << (names_postgresql(settings.db) ? "PostgreSQL" : "SQLite") << ", " << where.size()
                  << " members in the layout\n";
        return 0;
    }
    // What a collector that stopped short left uncounted is counted before
    // the first post, on the connection of the start, so that the writer
    // opens the store only when it first writes.
    if (reached) {
        std::unique_ptr<database> opened = std::move(*started.value);
        store_outcome<std::size_t> caught_up = count_all(*opened);
        if (!caught_up)
            log_line(log_level::warning, "counting the documents left uncounted failed: " + caught_up.error +
                                             "; the writer counts them after its first group");
        else if (*caught_up.value > 0)
            log_line(log_level::info,
                     "counted " + std::to_string(*caught_up.value) + " documents left uncounted");
    }

    // SIGTERM and SIGINT join it, taken by one thread with sigwait, so every
    // other thread runs with them blocked and no handler runs mid-request.
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    group_writer writer(
        settings.db, settings.group_window_ms,
        [](const std::string& text) { log_line(log_level::error, text); }, reached, where);
    if (shown) {
        shown->version = USERSTAT_VERSION;
        shown->store_wait = [&writer] { return writer.seconds_until_reached(); };
    }
    std::unique_ptr<retention> keeping;
    if (settings.keep_days > 0)
        keeping = std::make_unique<retention>(
            writer, settings.keep_days, [](const std::string& text) { log_line(log_level::info, text); });
    raise_descriptor_limit();
    bool tls = !settings.tls_cert.empty();
    std::unique_ptr<http_server> ingest, dashboard;
    http_server_settings ingest_edge = edge_settings(settings, settings.listen, tls);
    ingest_edge.counts = metrics().server("ingest", {settings.path});
    outcome<std::unique_ptr<http_server>> made =
        http_server::make(ingest_edge, ingest_handler(ingest_settings_of(settings), where, writer),
                          ingest_header_check(ingest_settings_of(settings)));
    if (!made) return refuse_start(made.error);
    ingest = std::move(*made.value);
    if (settings.dashboard) {
        // The dashboard reads the report while it answers, so its handler
        // runs on a few threads of its own; each data request opens the
        // store anew, as the command line does, so that one that failed
        // cannot leave a broken connection behind.
        http_server_settings shown_edge = edge_settings(settings, settings.dashboard_listen, shown->https);
        shown_edge.threads = 1;
        shown_edge.handler_threads = 4;
        shown_edge.counts = metrics().server("dashboard", dashboard_paths());
        made = http_server::make(
            shown_edge,
            dashboard_handler(
                *shown, [where_stored = settings.db](const report_filters& filters) -> outcome<std::string> {
                    store_outcome<nlohmann::json> summary = summary_of_store(where_stored, filters);
                    if (!summary) return failure{summary.error};
                    return summary_text(*summary.value);
                }));
        if (!made) return refuse_start(made.error);
        dashboard = std::move(*made.value);
    }
    int port = listen_on(*ingest, settings.listen);
    if (port < 0) return 1;
    int dashboard_port = -1;
    if (dashboard) {
        dashboard_port = listen_on(*dashboard, settings.dashboard_listen);
        if (dashboard_port < 0) return 1;
    }
    announce(log_level::info,
             std::string("listening on ") + (tls ? "https://" : "http://") + settings.listen.host + ":" +
                 std::to_string(port) + settings.path +
                 (dashboard ? ", dashboard on " + std::string(shown->https ? "https://" : "http://") +
                                  settings.dashboard_listen.host + ":" + std::to_string(dashboard_port) + "/"
                            : std::string()));

    ingest->start();
    if (dashboard) dashboard->start();
    int signal_number = wait_for_stop(signals);
    log_line(log_level::info, std::string("stopping on ") +
                                  (signal_number == SIGTERM ? "SIGTERM" : "SIGINT") +
                                  ": finishing the requests in flight");
    // The servers close their waiting connections and let the requests in
    // their handlers be answered, whose documents the writer still commits;
    // then the writer ends.
    ingest->stop();
    if (dashboard) dashboard->stop();
    keeping.reset();
    writer.stop();
    log_line(log_level::info, "stopped");
    return 0;
}

}  // namespace

outcome<int> serve_command(const std::vector<std::string>& arguments) {
    outcome<server_settings> parsed = parse_server_arguments(arguments);
    if (!parsed) return refuse_usage(parsed.error);
    return run_server(*parsed.value);
}

}  // namespace userstat_collector
