// Why a file that the host could not read is unreadable, found without the
// stat family, whose symbol versions lie above the plug-in's floor.
#pragma once

#include <string>

// The system's text for the first failure of checking, opening or reading
// the path ("No such file or directory", "Is a directory"), or that it is a
// named pipe; empty when it is a file that opens and reads, so that the fault
// lies with the reader.
std::string unreadable_reason(const std::string& path);
