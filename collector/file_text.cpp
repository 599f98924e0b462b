/*
 * Reads a file into a string through its stream buffer, byte for byte; an empty file gives an
 * empty string, not a failure.
 */
#include "collector/file_text.h"

#include <fstream>
#include <sstream>

namespace userstat_collector {

outcome<std::string> read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    if (!file || file.bad()) return failure{"cannot read " + path};
    return text.str();
}

}  // namespace userstat_collector
