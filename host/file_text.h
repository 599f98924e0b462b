// Reading a whole file for the stand-in host: its services, its vars files
// and its template copies all read files the same way.
#pragma once

#include <optional>
#include <string>

namespace userstat_host {

// The whole content of a regular file; nullopt when the path is missing,
// unreadable, or not a regular file (a folder, a named pipe or a device,
// which could block or never end).
std::optional<std::string> read_regular_file(const std::string& path);

}  // namespace userstat_host
