// Laying out a temporary folder with copies of the templates.
#include "host/run/template_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "host/run/file_text.h"

namespace userstat_host {
namespace {

constexpr const char* template_names[] = {"message_template.json", "payload_template.json"};

std::string copy_file(const std::string& from, const std::string& to) {
    std::string why;
    const std::optional<std::string> content = read_regular_file(from, why);
    if (!content) return "cannot read the template " + from + ": " + why;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << *content;
    out.close();
    if (!out) return "cannot write " + to;
    return "";
}

}  // namespace

template_folder_result lay_out_template_folder(const std::string& templates_dir) {
    template_folder_result result;
    // Check the sources before making anything, so a typo leaves no folder behind.
    for (const char* name : template_names) {
        std::string source = templates_dir + "/" + name;
        if (access(source.c_str(), R_OK) != 0) {
            result.error = "cannot read the template " + source + ": " + std::strerror(errno);
            return result;
        }
    }
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/userstat-host.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        result.error = "cannot make a temporary folder from " + pattern + ": " + std::strerror(errno);
        return result;
    }
    std::string folder = buffer.data();
    std::string inner = folder + "/kova_user_stat";
    if (mkdir(inner.c_str(), 0755) != 0) {
        result.error = "cannot make " + inner + ": " + std::strerror(errno);
        return result;
    }
    for (const char* name : template_names) {
        std::string why = copy_file(templates_dir + "/" + name, inner + "/" + name);
        if (!why.empty()) {
            result.error = why;
            return result;
        }
    }
    result.folder = folder;
    return result;
}

}  // namespace userstat_host
