// Reading a whole regular file.
#include "host/file_text.h"

#include <sys/stat.h>

#include <cstdio>

namespace userstat_host {

// Takes only paths that stat reports as regular files, then appends chunks of up to 65536 bytes
// until fread returns 0; ferror then tells the end of the file from a failed read, which drops the
// content.
std::optional<std::string> read_regular_file(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::string content;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return content;
}

}  // namespace userstat_host
