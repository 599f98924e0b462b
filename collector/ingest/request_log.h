// One line per request on standard error:
//   2026-12-25T03:47:25Z info 127.0.0.1:51234 POST /statistics 200 1832 stored
// time (UTC), level, client address and port, method, path (bytes outside
// printable ASCII as \xHH), status, body bytes, and what became of the body:
// stored (new or a repeat), not-stored, or "-" where no body was taken.
#pragma once

#include <string>

namespace userstat_collector {

enum class log_level { info, warning, error };

void log_line(log_level level, const std::string& text);

std::string printable(const std::string& text);

}  // namespace userstat_collector
