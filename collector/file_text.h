// A whole file's bytes, for the few files the collector reads in one piece
// (the vendor's templates, Chart.js).
#pragma once

#include <string>

#include "collector/outcome.h"

namespace userstat_collector {

// Fails with "cannot read PATH" when the file cannot be opened or read to
// its end.
outcome<std::string> read_whole(const std::string& path);

}  // namespace userstat_collector
