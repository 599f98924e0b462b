// Reading a whole file for the stand-in host: its services, its vars files
// and its template copies all read files the same way.
#pragma once

#include <string>

#include "host/outcome.h"

namespace userstat_host {

// The whole content of a regular file. It fails when the path is missing,
// unreadable, or not a regular file (a folder, a named pipe or a device,
// which could block or never end); the error is the system's text ("No
// such file or directory"), or "it is a folder, not a regular file" and the
// like.
outcome<std::string> read_regular_file(const std::string& path);

}  // namespace userstat_host
