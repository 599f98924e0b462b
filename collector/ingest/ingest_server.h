// The ingest address: POST on one path, every other method there 405, every
// other path 404, each answered only once the store has decided.
#pragma once

#include <cstddef>
#include <string>

#include "collector/http/http_server.h"
#include "collector/ingest/group_writer.h"
#include "collector/layout/layout.h"

namespace userstat_collector {

// What the ingest address takes from the command line's settings, which
// hold the defaults.
struct ingest_settings {
    std::string path;
    std::size_t body_limit = 0;
    std::size_t max_depth = 0;
};

// The handler for the ingest address's edge. A post's body is parsed on the
// edge's thread and then waits for its group commit holding no thread.
http_handler ingest_handler(const ingest_settings& settings, const layout& where, group_writer& writer);

// What the ingest address decides from a post's header, before its body is
// read: a Content-Encoding is 415, and the body's share of the memory
// budget is taken, or the request waits for it on the edge's timer.
header_check ingest_header_check(const ingest_settings& settings);

}  // namespace userstat_collector
