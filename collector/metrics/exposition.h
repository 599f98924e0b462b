// The collector's counts in the Prometheus text exposition format (version
// 0.0.4), which any scraper reads.
#pragma once

#include <string>

#include "collector/metrics/metrics.h"

namespace userstat_collector {

inline constexpr const char* exposition_content_type = "text/plain; version=0.0.4; charset=utf-8";

std::string exposition_text(const collector_metrics& counts, const std::string& version);

}  // namespace userstat_collector
