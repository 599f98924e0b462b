// Ownership of the C buffers that cross the host boundary: every buffer from
// get_file (and the release text) is released with free exactly once.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

struct free_deleter {
    void operator()(char* buffer) const { std::free(buffer); }
};
using host_buffer = std::unique_ptr<char, free_deleter>;

// Reads a whole file through the host; null when it cannot be read.
host_buffer read_host_file(const std::string& path);

// The buffer's text up to its first zero byte; empty for a null buffer.
std::string buffer_text(const host_buffer& buffer);
