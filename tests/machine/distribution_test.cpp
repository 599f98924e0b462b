// Distribution details tests: the real release paths under an empty tmpfs
// over /etc in a private mount namespace, holding only each case's files.
#include "machine/distribution.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/shell_quote.h"
#include "tests/support/host_double.h"
#include "tests/support/isolated.h"

namespace {

// The order in which the release files must be asked for.
const std::vector<std::string> release_paths = {
    "/etc/asianux-release",   "/etc/caos-release",   "/etc/redhat-release",      "/etc/issue.net",
    "/etc/debian_version",    "/etc/fedora-release", "/etc/gentoo-release",      "/etc/mandriva-release",
    "/etc/opensuse-release",  "/etc/SuSE-release",   "/etc/turborlinux-release", "/etc/LinuxSET-release",
    "/etc/slackware-release", "/etc/os-release",     "/etc/lsb-release",         "/etc/issue",
};

// The host calls expected when the search stops at the n-th path (all
// sixteen tried when nothing is found).
std::vector<std::string> calls_until(size_t paths_tried) {
    std::vector<std::string> calls;
    for (size_t i = 0; i < paths_tried; ++i) calls.push_back("get_file(" + release_paths[i] + ")");
    calls.push_back("replaceAllSubstrings");
    return calls;
}

std::string fixture_dir(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fixtures/release/" + name;
}

struct details_seen {
    bool is_null = true;
    std::string text;
    std::vector<std::string> calls;
};

// GetPlatformDetais() on a machine whose /etc holds only the fixture folder's
// files (none for an empty name).
details_seen details_with_etc(const std::string& fixture_name) {
    std::string source = fixture_name.empty() ? std::string() : fixture_dir(fixture_name);
    isolated_result result = run_isolated(CLONE_NEWNS, [&] {
        reset_host_double();
        if (mount("none", "/etc", "tmpfs", 0, nullptr) != 0)
            throw std::runtime_error(std::string("mount tmpfs on /etc: ") + std::strerror(errno));
        if (!source.empty()) sh("cp -a " + shell_quote(source + "/.") + " /etc/");
        char* details = GetPlatformDetais();
        nlohmann::json seen = {{"calls", host_double().calls}};
        seen["details"] = details ? nlohmann::json(details) : nlohmann::json();
        std::free(details);
        return seen.dump();
    });
    if (!result.ok) throw std::runtime_error(result.output);
    nlohmann::json seen = nlohmann::json::parse(result.output);
    details_seen out;
    out.is_null = seen["details"].is_null();
    if (!out.is_null) out.text = seen["details"].get<std::string>();
    out.calls = seen["calls"].get<std::vector<std::string>>();
    return out;
}

struct release_case {
    const char* name;
    const char* fixture;  // folder of files for /etc; empty: none at all
    const char* details;
    size_t paths_tried;
};

const release_case release_cases[] = {
    {"redhat-release wins over os-release", "redhat_and_os_release",
     "Red Hat Enterprise Linux release 9.3 (Plow)\n", 3},
    {"issue.net wins over debian_version", "issue_net_and_debian_version", "Debian GNU/Linux 12\n", 4},
    {"issue alone gives its whole text with line breaks and escapes", "only_issue",
     "Ubuntu 22.04.4 LTS \\n \\l\n\n", 16},
    {"double quotes are removed from every line, line breaks stay", "os_release_quoted_values",
     "NAME=Ubuntu\nVERSION_ID=22.04\nPRETTY_NAME=Ubuntu 22.04.4 LTS\nID=ubuntu\n"
     "HOME_URL=https://www.ubuntu.com/\n",
     14},
    {"single quotes and backslashes pass through", "lsb_release_single_quotes_backslashes",
     "DISTRIB_ID='Acme'\nDISTRIB_DESCRIPTION=Acme's Linux \\ edition\n", 15},
    {"a file of only double quotes gives the empty text and ends the search", "only_double_quotes", "", 5},
    {"an empty file counts as found", "empty_file_found_first", "", 3},
    {"no release file at all gives UNKNOWN", "", "UNKNOWN", 16},
};

TEST(DistributionDetails, reads_the_first_release_file_of_the_list) {
    SKIP_WITHOUT_NAMESPACES();
    for (const release_case& row : release_cases) {
        SCOPED_TRACE(row.name);
        details_seen seen = details_with_etc(row.fixture);
        ASSERT_FALSE(seen.is_null);
        EXPECT_EQ(seen.text, row.details);
        EXPECT_EQ(seen.calls, calls_until(row.paths_tried));
    }
}

// In this process, so that the leak checkers (ASan, valgrind) see every
// buffer: the double's get_file buffer and the "UNKNOWN" copy must be
// released by the function, and the result must be a buffer of its own that
// the caller frees (freeing it here would be a double free otherwise).
TEST(DistributionDetails, returns_a_fresh_buffer_and_releases_the_hosts) {
    struct buffer_case {
        const char* name;
        const char* served_path;  // the one readable path; null: none
        const char* content;
        const char* details;
    };
    const buffer_case cases[] = {
        {"a release file", "/etc/os-release", "NAME=\"Fedora Linux\"\n", "NAME=Fedora Linux\n"},
        {"no release file", nullptr, nullptr, "UNKNOWN"},
    };
    for (const buffer_case& row : cases) {
        SCOPED_TRACE(row.name);
        reset_host_double();
        for (const std::string& path : release_paths) host_double().files[path] = std::nullopt;
        if (row.served_path) host_double().files[row.served_path] = std::string(row.content);

        char* details = GetPlatformDetais();
        ASSERT_NE(details, nullptr);
        EXPECT_STREQ(details, row.details);
        std::free(details);
    }
}

}  // namespace
