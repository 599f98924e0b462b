// The distribution's release text: the first release file the host can read.
#include "machine/distribution.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/host_buffer.h"
#include "userstat/host.h"

namespace {

// Tried in this order and the first readable one wins: the distribution's own
// files come before the generic os-release and lsb-release, and issue is the
// last resort. issue.net stands ahead of debian_version on purpose.
constexpr const char* release_files[] = {
    "/etc/asianux-release",   "/etc/caos-release",   "/etc/redhat-release",      "/etc/issue.net",
    "/etc/debian_version",    "/etc/fedora-release", "/etc/gentoo-release",      "/etc/mandriva-release",
    "/etc/opensuse-release",  "/etc/SuSE-release",   "/etc/turborlinux-release", "/etc/LinuxSET-release",
    "/etc/slackware-release", "/etc/os-release",     "/etc/lsb-release",         "/etc/issue",
};

constexpr char no_release_text[] = "UNKNOWN";

// A malloc'd zero-terminated copy; null when memory cannot be had.
char* malloc_copy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

host_buffer first_release_file() {
    for (const char* path : release_files) {
        host_buffer content = read_host_file(path);
        if (content) return content;  // also an empty file: it was found
    }
    return host_buffer();
}

}  // namespace

char* GetPlatformDetais() {
    host_buffer release = first_release_file();
    if (!release) release.reset(malloc_copy(no_release_text));
    if (!release) return nullptr;
    // The text stays whole, line breaks and all; only double quotes go, and
    // the JSON escaping is left to the caller.
    std::string details = replaceAllSubstrings(buffer_text(release), "\"", "");
    return malloc_copy(details);
}
