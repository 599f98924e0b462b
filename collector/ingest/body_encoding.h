// The collector stores a body as the bytes that were sent: the plug-in never
// compresses, and a compressed body would be a small post that grows into a
// large one. Any Content-Encoding but identity is refused (415).
#pragma once

#include <string>

namespace userstat_collector {

// True for a Content-Encoding value that leaves the body as it is: empty or
// "identity", in any case, with spaces and commas around.
bool is_identity_encoding(const std::string& value);

}  // namespace userstat_collector
