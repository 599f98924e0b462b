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

// The same, with why it failed: the system's text ("No such file or
// directory"), or "it is a folder, not a regular file" and the like.
std::optional<std::string> read_regular_file(const std::string& path, std::string& why);

}  // namespace userstat_host
