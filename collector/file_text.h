// A whole file's bytes, for the few files the collector reads in one piece
// (the vendor's templates, Chart.js).
#pragma once

#include <optional>
#include <string>

namespace userstat_collector {

// nullopt when the file cannot be opened or read to its end.
std::optional<std::string> read_whole(const std::string& path);

}  // namespace userstat_collector
