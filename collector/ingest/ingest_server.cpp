#include "collector/ingest/ingest_server.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "collector/ingest/body_encoding.h"
#include "collector/ingest/request_log.h"
#include "collector/ingest/request_memory.h"

namespace userstat_collector {
namespace {

// What became of the body, for the request's log line, set by the handler
// on the pool thread that then runs the logger.
thread_local std::string request_outcome;
thread_local std::size_t request_bytes = 0;

std::atomic<int> last_listening_socket{-1};

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

std::unique_ptr<httplib::Server> make_server(const server_settings& settings, bool tls, std::size_t workers) {
    std::unique_ptr<httplib::Server> server;
    if (tls) {
        auto secure =
            std::make_unique<httplib::SSLServer>(settings.tls_cert.c_str(), settings.tls_key.c_str());
        if (!secure->is_valid()) throw std::runtime_error("cannot use the TLS certificate and key");
        server = std::move(secure);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    // Each waiting request holds a pool thread until its group commits.
    server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // Without it a response's header and body go out as two segments, and a
    // keep-alive client's delayed ACK holds the second one back ~40 ms.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(1000);
    auto per_read = std::chrono::milliseconds(static_cast<long>(settings.request_timeout * 1000));
    server->set_read_timeout(per_read);
    server->set_write_timeout(per_read);
    server->set_payload_max_length(settings.body_limit);
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        last_listening_socket = sock;
    });
    server->set_logger(log_request);
    return server;
}

void log_request(const httplib::Request& req, const httplib::Response& res) {
    std::string outcome = request_outcome.empty() ? "-" : request_outcome;
    std::size_t bytes = request_bytes ? request_bytes : req.body.size();
    request_outcome.clear();
    request_bytes = 0;
    log_line(log_level::info, printable(req.remote_addr) + ":" + std::to_string(req.remote_port) + " " +
                                  printable(req.method) + " " + printable(req.path) + " " +
                                  std::to_string(res.status) + " " + std::to_string(bytes) + " " + outcome);
}

int bind_server(httplib::Server& server, const endpoint& address) {
    last_listening_socket = -1;
    int port = address.port == 0                                 ? server.bind_to_any_port(address.host)
               : server.bind_to_port(address.host, address.port) ? address.port
                                                                 : -1;
    int sock = last_listening_socket.exchange(-1);
    // listen() again on a listening socket only changes its backlog.
    if (port > 0 && sock >= 0) ::listen(sock, SOMAXCONN);
    return port;
}

void mount_ingest(httplib::Server& server, const server_settings& settings, const layout& where,
                  group_writer& writer, header_deadline* deadline) {
    if (deadline)
        server.set_logger([deadline](const httplib::Request& req, const httplib::Response& res) {
            log_request(req, res);
            deadline->answered(req.remote_addr, req.remote_port);
        });
    const std::string& path = settings.path;
    const double deadline_seconds = settings.request_timeout;
    const std::size_t limit = settings.body_limit;
    parse_limits limits;
    limits.max_depth = settings.max_depth;

    server.Post(path_pattern(path), [&writer, &where, deadline_seconds, limit, limits, deadline](
                                        const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
        if (deadline) deadline->entered(req.remote_addr, req.remote_port);
        auto body_deadline = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(static_cast<long>(deadline_seconds * 1000));
        // A multipart body is kept as the bytes that arrived: its parts are
        // not the collector's business, so the reader must not split them.
        if (req.is_multipart_form_data()) {
            auto& headers = const_cast<httplib::Request&>(req).headers;
            auto type = headers.find("Content-Type");
            if (type != headers.end()) type->second = "application/octet-stream";
        }
        auto refuse = [&](int status, const char* text) {
            res.status = status;
            res.set_header("Connection", "close");
            res.set_content(text, "text/plain");
            request_outcome = "not-stored";
        };
        // Without a length or chunks an HTTP/1.1 request has no body; the
        // reader would wait for the client to close instead.
        if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
            return refuse(400, "empty body\n");
        for (std::size_t i = 0; i < req.get_header_value_count("Content-Encoding"); ++i)
            if (!is_identity_encoding(req.get_header_value("Content-Encoding", i)))
                return refuse(415, "only bodies without a content encoding\n");
        memory_budget::ticket memory = reserve_request_memory(
            expected_body_bytes(req.get_header_value("Content-Length"), limit), body_deadline);
        if (!memory) return refuse(503, "too busy\n");
        std::string body;
        bool late = false, too_large = false;
        bool whole = reader([&](const char* data, std::size_t size) {
            if (std::chrono::steady_clock::now() > body_deadline) {
                late = true;
                return false;
            }
            if (body.size() + size > limit) {
                too_large = true;
                return false;
            }
            body.append(data, size);
            request_bytes = body.size();
            return true;
        });
        if (whole && std::chrono::steady_clock::now() > body_deadline) late = true;
        if (late) return refuse(408, "request took too long\n");
        if (too_large || res.status == 413) return refuse(413, "body too large\n");
        if (!whole) return refuse(400, "incomplete body\n");
        if (body.empty()) return refuse(400, "empty body\n");

        prepared_document document = prepare_document(std::move(body), now_seconds(), where, limits);
        switch (writer.store(document)) {
            case store_status::stored:
                res.status = 200;
                res.set_content("stored\n", "text/plain");
                request_outcome = "stored";
                break;
            case store_status::unavailable:
                // No Retry-After: the plug-in's tools retry at once.
                res.status = 503;
                res.set_content("store unavailable\n", "text/plain");
                request_outcome = "not-stored";
                break;
            case store_status::failed:
                res.status = 500;
                res.set_content("store failed\n", "text/plain");
                request_outcome = "not-stored";
                break;
        }
    });
    auto wrong_method = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_header("Allow", "POST");
        res.set_content("only POST here\n", "text/plain");
    };
    server.Get(path_pattern(path), wrong_method);
    server.Put(path_pattern(path), wrong_method);
    server.Patch(path_pattern(path), wrong_method);
    server.Delete(path_pattern(path), wrong_method);
    server.Options(path_pattern(path), wrong_method);
}

}  // namespace userstat_collector
