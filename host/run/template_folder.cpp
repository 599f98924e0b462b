// Laying out a temporary folder with copies of the templates.
#include "host/run/template_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/run/file_text.h"

namespace userstat_host {
namespace {

// Both loops below walk this list, so a name added here is checked and copied alike.
constexpr const char* template_names[] = {"message_template.json", "payload_template.json"};

outcome<void> copy_file(const std::string& from, const std::string& to) {
    const outcome<std::string> content = read_regular_file(from);
    if (!content) return failure{"cannot read the template " + from + ": " + content.error};
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << *content.value;
    // Closed before the test because closing flushes the buffer; a full disk may show only then,
    // and the stream's state keeps the failure.
    out.close();
    if (!out) return failure{"cannot write " + to};
    return {};
}

}  // namespace

// Works in the order check, make, copy, and gives the outer folder, not the inner one that holds
// the copies.
outcome<std::string> lay_out_template_folder(const std::string& templates_dir) {
    // Check the sources before making anything, so a typo leaves no folder behind.
    for (const char* name : template_names) {
        std::string source = templates_dir + "/" + name;
        // Tests only that the path can be read; a folder of that name passes here and is refused
        // later by copy_file.
        if (access(source.c_str(), R_OK) != 0)
            return failure{"cannot read the template " + source + ": " + std::strerror(errno)};
    }
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
    std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/userstat-host.XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated buffer; the
    // real folder name is read back from it afterwards.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return failure{"cannot make a temporary folder from " + pattern + ": " + std::strerror(errno)};
    std::string folder = buffer.data();
    std::string inner = folder + "/kova_user_stat";
    if (mkdir(inner.c_str(), 0755) != 0) return failure{"cannot make " + inner + ": " + std::strerror(errno)};
    for (const char* name : template_names) {
        const outcome<void> copied = copy_file(templates_dir + "/" + name, inner + "/" + name);
        if (!copied) return failure{copied.error};
    }
    return folder;
}

}  // namespace userstat_host
