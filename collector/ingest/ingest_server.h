// The ingest address: POST on one path, every other method there 405, every
// other path 404, each answered only once the store has decided.
#pragma once

#include <httplib.h>

#include <memory>

#include "collector/ingest/group_writer.h"
#include "collector/ingest/header_deadline.h"
#include "collector/layout/layout.h"
#include "collector/options.h"

namespace userstat_collector {

// An HTTP or HTTPS server with the collector's pool, socket settings and
// request log.
std::unique_ptr<httplib::Server> make_server(const server_settings& settings, bool tls, std::size_t workers);

// The request's line in the log.
void log_request(const httplib::Request& req, const httplib::Response& res);

// `deadline` watches the bound server's connections until its handlers
// take over; may be null.
void mount_ingest(httplib::Server& server, const server_settings& settings, const layout& where,
                  group_writer& writer, header_deadline* deadline);

// Binds and raises the listen backlog above cpp-httplib's built-in 5, so
// that a burst of new connections is not refused. Returns the bound port or
// -1.
int bind_server(httplib::Server& server, const endpoint& address);

}  // namespace userstat_collector
