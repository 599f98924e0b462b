// The processor description record from the kernel's processor listing.
#pragma once

#include <cstddef>
#include <string>

// The most of the kernel's processor listing that is read, and the most of
// one line that is kept; the rest of a longer line is passed over.
constexpr size_t cpu_listing_read_cap = 16 * 1024 * 1024;
constexpr size_t cpu_listing_line_cap = 64 * 1024;

// The names get_cpuinfo and get_cpuinfo_field_value are fixed by the binary interface.

// A JSON object with Caption, Name and Arch, in the escaped form it takes
// inside a JSON string. Field values are escaped for both levels, so any
// model name comes back exactly once the string and then the object are
// parsed.
std::string get_cpuinfo();

// The value part of one listing line: from two characters after its last colon.
std::string get_cpuinfo_field_value(const std::string& line);
