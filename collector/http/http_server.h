// The collector's HTTP and HTTPS edge, used by the ingest and dashboard
// addresses alike: a few threads serve every connection, so a connection
// that waits (idle, trickling, or for its group commit) holds no thread.
// Every request is read whole and checked before its handler sees it, under
// one deadline from its first byte; every connection lives under limits of
// count, size and time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collector/http/http_message.h"
#include "collector/log.h"
#include "collector/metrics/metrics.h"

namespace userstat_collector {

struct http_server_state;

struct http_limits {
    double request_seconds = 30;  // a whole request, from its first byte (or the TLS handshake)
    double idle_seconds = 15;     // waiting for a request's first byte
    std::size_t header_bytes = 16 * 1024;
    std::size_t header_count = 100;
    std::size_t body_bytes = 4 * 1024 * 1024;
    std::size_t connections = 4096;
    // Connections from one address; 0: no such limit. The trusted proxies'
    // addresses never count, since every client comes through them.
    std::size_t connections_per_address = 256;
    std::vector<std::string> trusted_proxies;
};

struct http_server_settings {
    std::string host;
    int port = 0;
    std::string tls_cert, tls_key;  // both empty: plain HTTP
    http_limits limits;
    std::size_t threads = 2;
    // Handlers that block (the dashboard's report) run on a pool of their
    // own this size; 0: on the connection's thread, for handlers that
    // return at once and answer later.
    std::size_t handler_threads = 0;
    // Where the answered requests and the open connections are counted;
    // null: nowhere.
    std::shared_ptr<request_counts> counts;
    // Which requests get a line in the log.
    request_lines request_log = request_lines::all;
};

// Answers the request; may be called from any thread, exactly once.
using http_reply = std::function<void(http_response)>;
using http_handler = std::function<void(std::shared_ptr<http_request>, http_reply)>;

// What a handler says of a request from its header alone, before its body
// is read: go on, refuse it with a status, or wait (tried again every few
// milliseconds until the request's deadline, then 503).
struct header_verdict {
    int status = 0;
    std::string reason;
    bool wait = false;
    std::shared_ptr<void> hold;  // kept until the request is answered
};
using header_check = std::function<header_verdict(const http_request&)>;  // the request without its body

class http_server {
  public:
    // Throws std::runtime_error when the certificate or key cannot be used.
    http_server(http_server_settings settings, http_handler handler, header_check check = nullptr);
    ~http_server();
    http_server(const http_server&) = delete;
    http_server& operator=(const http_server&) = delete;

    // Binds and listens; returns the port, or -1 with `why` (when given)
    // set to the reason.
    int bind(std::string* why = nullptr);
    // Serves on the server's threads until stop().
    void start();
    // Stops accepting, closes the connections that wait for a request,
    // lets those in their handlers be answered (for at most the request
    // deadline), then ends the threads.
    void stop();

  private:
    std::unique_ptr<http_server_state> impl_;
};

}  // namespace userstat_collector
