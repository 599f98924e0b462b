/*
 * Reads and writes whole files in binary mode, so that bytes pass unchanged, and tests whether a
 * path is taken.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text_file(const std::string& path, const std::string& text) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "a.txt" has no parent, so there is no folder to make.
    if (!folder.empty()) std::filesystem::create_directories(folder);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, not its target; an error such as a denied folder
    // counts as absent instead of throwing.
    return fs::exists(fs::symlink_status(path, ignored));
}
