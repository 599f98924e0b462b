// The ingest address: POST on one path, every other method there 405, every
// other path 404, each answered only once the store has decided.
#pragma once

#include "collector/http/http_server.h"
#include "collector/ingest/group_writer.h"
#include "collector/layout/layout.h"
#include "collector/options.h"

namespace userstat_collector {

// The handler for the ingest address's edge. A post's body is parsed on the
// edge's thread and then waits for its group commit holding no thread.
http_handler ingest_handler(const server_settings& settings, const layout& where, group_writer& writer);

}  // namespace userstat_collector
