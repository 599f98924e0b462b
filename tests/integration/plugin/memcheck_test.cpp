// The real userstat-host and libuserstat.so under valgrind's memcheck: a
// complete run and every way a call ends early must show no memory error and
// no lost block, which proves that every buffer from get_file and from
// GetPlatformDetais is released exactly once. The tools are the stand-ins of
// stub_tools (shell children that valgrind does not follow): what matters
// here is the plug-in's memory, not the transfer.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

// valgrind's exit status when it found an error or a lost block; the host
// itself exits with 0, 1 or 2.
constexpr int memcheck_found_errors = 97;

std::vector<std::string> memcheck(const std::string& valgrind, const std::string& report) {
    return {valgrind, "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
            "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=" + std::to_string(memcheck_found_errors),
            // The shell and the tools it starts are not ours to check; the
            // fork before each exec would only repeat the parent's report.
            "--trace-children=no", "--child-silent-after-fork=yes", "--num-callers=30",
            "--log-file=" + report};
}

bool clean_report(const std::string& report) {
    bool no_errors = report.find("ERROR SUMMARY: 0 errors from 0 contexts") != std::string::npos;
    bool nothing_lost =
        report.find("definitely lost: 0 bytes in 0 blocks") != std::string::npos ||
        report.find("All heap blocks were freed -- no leaks are possible") != std::string::npos;
    return no_errors && nothing_lost;
}

const char* const release_file_names[] = {
    "asianux-release",   "caos-release",   "redhat-release",      "issue.net",
    "debian_version",    "fedora-release", "gentoo-release",      "mandriva-release",
    "opensuse-release",  "SuSE-release",   "turborlinux-release", "LinuxSET-release",
    "slackware-release", "os-release",     "lsb-release",         "issue",
};

// In the child's private mounts: /etc becomes a tmpfs of links to every
// entry of the real /etc except the release files, so that the loader, the
// name service and valgrind find what they need and GetPlatformDetais finds
// nothing.
void hide_release_files(const std::string& real_etc) {
    namespace fs = std::filesystem;
    fs::create_directories(real_etc);
    if (mount("/etc", real_etc.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        throw std::runtime_error(std::string("bind /etc: ") + std::strerror(errno));
    if (mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0)
        throw std::runtime_error(std::string("tmpfs over /etc: ") + std::strerror(errno));
    const std::set<std::string> hidden(std::begin(release_file_names), std::end(release_file_names));
    for (const auto& entry : fs::directory_iterator(real_etc)) {
        const std::string name = entry.path().filename().string();
        if (hidden.count(name)) continue;
        if (symlink(entry.path().c_str(), ("/etc/" + name).c_str()) != 0)
            throw std::runtime_error("link /etc/" + name + ": " + std::strerror(errno));
    }
}

struct memcheck_run {
    installer_run host;
    stub_tools tools{host.scratch.path()};

    memcheck_run() {
        host.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:9/statistics";
        host.environment = {{"PATH", path_with(tools.bin())}};
    }
    void write_template(const std::string& name, const std::string& text) const {
        write_text_file(host.temp + "/kova_user_stat/" + name, text);
    }
    std::string report_file() const { return host.scratch / "memcheck.txt"; }
};

struct memcheck_case {
    const char* name;  // a test name: letters, digits and '_'
    std::function<void(memcheck_run&)> arrange;
    int status;                                      // the host's exit status
    std::vector<std::string> witnesses;              // log records that show the run took the path it names
    std::function<void(const memcheck_run&)> check;  // more evidence of the path; may be empty
};

const std::string curl_failed_with = "send_user_stat: Failed to send statistics data by curl.";
const std::string nothing_to_send = "send_user_stat: the statistics document is empty, nothing is sent";

void no_tool_ran(const memcheck_run& r) {
    EXPECT_TRUE(r.tools.calls("curl").empty());
    EXPECT_TRUE(r.tools.calls("wget").empty());
}

// The first line of every record, for witnesses of multi-line records.
bool logged_head(const memcheck_run& r, const std::string& head) {
    for (const log_record& record : r.host.log())
        if (record.text.substr(0, record.text.find('\n')) == head) return true;
    return false;
}

const memcheck_case memcheck_cases[] = {
    {"complete_run_with_installed_products",
     [](memcheck_run& r) {
         write_text_file(r.host.scratch / "home/zarvo/kmx/db/p", "UpdateID=U1\nUpdateID=U2\n");
     },
     0,
     {"GetInstalledZarvoProducts: Get installed product result: U1;U2;", sent, "send_user_stat: finish"},
     nullptr},
    {"two_calls_in_one_process",
     [](memcheck_run& r) {
         r.host.args = {"--calls", "2"};
     },
     0,
     {sent},
     [](const memcheck_run& r) { EXPECT_EQ(r.tools.calls("curl").size(), 2u); }},
    {"no_release_file",
     [](memcheck_run& r) {
         r.host.options.private_mounts = true;
         const std::string real_etc = r.host.scratch / "real-etc";
         r.host.options.prepare = [real_etc] { hide_release_files(real_etc); };
     },
     0,
     {"prepare_user_stat_data: PlatformDetails=UNKNOWN", sent},
     nullptr},
    {"no_server_address",
     [](memcheck_run& r) { r.host.variables.erase("INSTALL_STATISTICS_SERVER_ADDRESS"); },
     1,
     {"send_user_stat: Install statistics server address is not defined"},
     [](const memcheck_run& r) { EXPECT_TRUE(r.tools.calls("curl").empty()); }},
    {"message_template_missing",
     [](memcheck_run& r) { std::filesystem::remove(r.host.temp + "/kova_user_stat/message_template.json"); },
     1,
     {"prepare_user_stat_data: message template is NULL", "send_user_stat: payload = ", nothing_to_send},
     no_tool_ran},
    {"payload_template_missing",
     [](memcheck_run& r) { std::filesystem::remove(r.host.temp + "/kova_user_stat/payload_template.json"); },
     1,
     {"prepare_user_stat_data: payload template is NULL", "send_user_stat: payload = ", nothing_to_send},
     no_tool_ran},
    {"message_fill_fails",
     [](memcheck_run& r) { r.write_template("message_template.json", "{\"a\": \"%s\", \"n\": \"%n\"}"); },
     1,
     {"prepare_user_stat_data: message template cannot be filled: conversion at byte 18 (%n) is not "
      "supported",
      nothing_to_send},
     no_tool_ran},
    {"payload_fill_fails",
     [](memcheck_run& r) { r.write_template("payload_template.json", "{\"timestamp\": \"%s\"}"); },
     1,
     {"prepare_user_stat_data: payload template cannot be filled: conversion 1 at byte 15 (%s) needs an "
      "integer",
      nothing_to_send},
     no_tool_ran},
    // The read-back of the document file gives an earlier run's text, which
    // is released like every other buffer.
    {"document_file_holds_an_older_document",
     [](memcheck_run& r) {
         write_text_file(r.host.temp + "/stat_data.json", "{\"from\": \"an earlier run\"}");
         r.host.options.private_mounts = true;
         const std::string folder = r.host.temp;
         r.host.options.prepare = [folder] { bind_read_only(folder); };
     },
     1,
     {},
     [](const memcheck_run& r) {
         EXPECT_TRUE(r.host.logged("send_user_stat: cannot write " + r.host.temp +
                                   "/stat_data.json, nothing is sent"));
         no_tool_ran(r);
     }},
    {"curl_fails_and_its_transfer_log_is_read",
     [](memcheck_run& r) {
         r.tools.exit_with("curl", 7);
         r.tools.leave_output("curl", "curl's own words");
     },
     0,
     {sent},
     [](const memcheck_run& r) {
         bool quoted = false;
         for (const log_record& record : r.host.log())
             quoted =
                 quoted || (record.text.rfind(curl_failed_with, 0) == 0 &&
                            record.text.find("curl command output: 'curl's own words'") != std::string::npos);
         EXPECT_TRUE(quoted);
     }},
    {"curl_fails_without_a_transfer_log",
     [](memcheck_run& r) { r.tools.exit_with("curl", 7); },
     0,
     {sent},
     [](const memcheck_run& r) {
         EXPECT_FALSE(exists(r.host.temp + "/transfer.log"));
         EXPECT_TRUE(logged_head(r, curl_failed_with));
     }},
    {"both_tools_fail",
     [](memcheck_run& r) {
         r.tools.exit_with("curl", 7);
         r.tools.exit_with("wget", 4);
         r.tools.leave_output("curl", "curl's words");
         r.tools.leave_output("wget", "wget's words");
     },
     1,
     {"send_user_stat: finish"},
     [](const memcheck_run& r) {
         EXPECT_TRUE(logged_head(r, curl_failed_with));
         EXPECT_TRUE(logged_head(r, "send_user_stat: Failed to send statistics data by wget."));
     }},
};

void PrintTo(const memcheck_case& c, std::ostream* out) { *out << c.name; }

// Why memcheck cannot run here; empty when it can.
std::string memcheck_unavailable() {
#if defined(__SANITIZE_ADDRESS__)
    return "this build uses AddressSanitizer, whose runtime valgrind cannot run; the sanitizers check "
           "these runs in this build instead";
#else
    if (find_program("valgrind").empty()) return "valgrind is not installed (CI installs it)";
    return "";
#endif
}

class Memcheck : public ::testing::TestWithParam<memcheck_case> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_NAMESPACES();
        std::string why_not = memcheck_unavailable();
        if (!why_not.empty()) GTEST_SKIP() << why_not;
    }
};

TEST_P(Memcheck, releases_every_buffer_exactly_once) {
    const memcheck_case& c = GetParam();
    SCOPED_TRACE(c.name);
    memcheck_run r;
    c.arrange(r);
    r.host.options.under = memcheck(find_program("valgrind"), r.report_file());
    r.host.run();
    const std::string report = read_file(r.report_file());

    EXPECT_EQ(r.host.result.status, c.status) << r.host.result.err << report;
    EXPECT_TRUE(clean_report(report)) << report;
    for (const std::string& witness : c.witnesses)
        EXPECT_TRUE(r.host.logged(witness) || logged_head(r, witness))
            << "not in the log: " << witness << "\n"
            << read_file(r.host.log_file());
    if (c.check) c.check(r);
}

INSTANTIATE_TEST_SUITE_P(Runs, Memcheck, ::testing::ValuesIn(memcheck_cases),
                         [](const ::testing::TestParamInfo<memcheck_case>& info) {
                             return std::string(info.param.name);
                         });

// The same check against a plug-in that mishandles its buffer on purpose:
// each fault must fail the run, or a clean report above proves nothing.
class MemcheckCanary : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_NAMESPACES();
        std::string why_not = memcheck_unavailable();
        if (!why_not.empty()) GTEST_SKIP() << why_not;
    }
};

TEST_F(MemcheckCanary, sees_a_lost_a_twice_released_and_an_overread_buffer) {
    struct row {
        const char* fault;
        std::string report_says;
    };
    const row cases[] = {
        {"leak", "are definitely lost in loss record"},
        {"double free", "Invalid free()"},
        {"read past the end", "Invalid read of size 1"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.fault);
        memcheck_run r;
        r.host.environment.emplace_back("USERSTAT_CANARY", c.fault);
        r.host.options.under = memcheck(find_program("valgrind"), r.report_file());
        r.host.plugin = MEMCHECK_CANARY;
        r.host.run();
        const std::string report = read_file(r.report_file());
        EXPECT_EQ(r.host.result.status, memcheck_found_errors) << r.host.result.err << report;
        EXPECT_NE(report.find(c.report_says), std::string::npos) << report;
        EXPECT_FALSE(clean_report(report)) << report;
    }
}

}  // namespace
