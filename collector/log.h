// The collector's log: one line per event on standard error, with the time
// (UTC) and the level in front, whole lines even from many threads.
#pragma once

#include <string>

namespace userstat_collector {

enum class log_level { info, warning, error };

void log_line(log_level level, const std::string& text);

}  // namespace userstat_collector
