// Reading a file through the host into an owned buffer.
#include "base/host_buffer.h"

#include "userstat/host.h"

host_buffer read_host_file(const std::string& path) { return host_buffer(get_file(path, 0, nullptr)); }

std::string buffer_text(const host_buffer& buffer) {
    return buffer ? std::string(buffer.get()) : std::string();
}
