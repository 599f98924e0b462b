// The processor description record from the kernel's processor listing.
#pragma once

#include <string>

// A JSON object with Caption, Name and Arch, in the escaped form it takes
// inside a JSON string. Field values are escaped for both levels, so any
// model name comes back exactly once the string and then the object are
// parsed.
std::string get_cpuinfo();

// The value part of one listing line: from two characters after its last colon.
std::string get_cpuinfo_field_value(const std::string& line);
