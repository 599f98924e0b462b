// The whole gathering: which value lands at which conversion of the two
// templates, the order of the log lines, and what a missing or refused
// template does to the document.
#include "message/prepare_user_stat_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "machine/cpu.h"
#include "tests/support/host_double.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string folder = "/tmp/userstat-test/kova_user_stat";
const std::string message_path = folder + "/message_template.json";
const std::string payload_path = folder + "/payload_template.json";

// Templates that put each value in a field of its own.
std::string numbered_template(const char* first, int count) {
    std::string text = first;
    for (int i = 1; i < count; ++i) text += "|%s";
    return text;
}

std::vector<std::string> fields(const std::string& text, char separator) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == separator)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

class PrepareUserStatData : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_host_double();
        auto& host = host_double();
        host.variables = {
            {"TEMP_FOLDER", "/tmp/userstat-test"},
            {"PRODUCTS_ABBR_TO_INSTALL", "kcc;kmx"},
            {"KOVA_EXIT_CODE", "0"},
            {"SUITE_NAME", "Kova \"Studio\""},
            {"ONLINE_INSTALLER_MODE", "1"},
            {"gui", ""},
            {"CURRENT_DIALOG", "finish"},
            {"KOVA_MODE", "install"},
            {"KOVA_USER_STAT_DOWNLOAD_TIME", "0"},
            {"KOVA_USER_STAT_INSTALL_TIME", "7"},
            {"KOVA_USER_STAT_UNINSTALL_TIME", "5"},
            {"LANG", "en_US"},
            {"KOVA_USER_STAT_VISITED_DIALOGS", "welcome,license,finish"},
            {"KOVA_USER_STAT_UNITS_RETCODES", "kcc=0"},
            {"KOVA_USER_STAT_PREREQS", "disk=ok"},
            {"SUITE_VERSION", "2026.1"},
            {"KOVA_PLATFORM", "linux"},
        };
        host.files[message_path] = numbered_template("%s", 15);
        host.files[payload_path] = numbered_template("%d", 9) + "|MESSAGE=%s";
        // The release text and the product list come through the host too.
        host.files["/etc/asianux-release"] = "Release \"7\"\n";
        host.folder_exists = [](const std::string& path) { return path == "/opt/zarvo/kmx/db"; };
        host.command_output = [](const std::string&) { return std::string("P1;P2/x;"); };
    }
};

TEST_F(PrepareUserStatData, fills_both_templates_with_the_values_in_their_order) {
    const long long before = std::time(nullptr);
    const std::string document = prepare_user_stat_data(test_session());
    const long long after = std::time(nullptr);

    const std::size_t message_at = document.find("|MESSAGE=");
    ASSERT_NE(message_at, std::string::npos) << document;
    const std::vector<std::string> payload = fields(document.substr(0, message_at), '|');
    ASSERT_EQ(payload.size(), 9u) << document;
    const long long timestamp = std::stoll(payload[0]);
    EXPECT_GE(timestamp, before);
    EXPECT_LE(timestamp, after);
    EXPECT_THAT(std::vector<std::string>(payload.begin() + 1, payload.end()),
                ElementsAre("Kova \\\"Studio\\\"", "install", "2026.1", "linux", "Release 7\\n", "64",
                            ::testing::AnyOf("internal", "external", "none"), "P1;P2\\/x;"));

    const std::vector<std::string> message = fields(document.substr(message_at + 9), '|');
    ASSERT_EQ(message.size(), 15u) << document;
    EXPECT_EQ(message[6].size(), 4u) << "machine code";
    std::vector<std::string> expected = {
        "Kova \\\"Studio\\\"",    "install", "success", "online", "gui", "en_US", "", get_cpuinfo(), "finish",
        "welcome,license,finish", "kcc=0",   "disk=ok", "12",     "1",   "NA"};
    std::vector<std::string> got = message;
    got[6].clear();
    EXPECT_EQ(got, expected);
}

TEST_F(PrepareUserStatData, logs_every_step_in_order) {
    prepare_user_stat_data(test_session());
    std::vector<std::string> log = log_texts();
    // The scan's own lines depend on this machine's interfaces; they stand
    // together right before the machine code line.
    auto first_scan = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("getMACaddresses: ", 0) == 0;
    });
    ASSERT_NE(first_scan, log.end());
    auto past_scan = std::find_if(first_scan, log.end(), [](const std::string& line) {
        return line.rfind("getMACaddresses: ", 0) != 0;
    });
    log.erase(first_scan, past_scan);
    ASSERT_EQ(log.size(), 11u) << ::testing::PrintToString(log);
    EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 6),
                ElementsAre("prepare_user_stat_data: sys_arch is x86_64",
                            "prepare_user_stat_data: abbr_to_install=kcc;kmx",
                            "prepare_user_stat_data: install_status=success",
                            "prepare_user_stat_data: product_name=Kova \\\"Studio\\\"",
                            "prepare_user_stat_data: online installer mode detected",
                            "prepare_user_stat_data: gui mode detected"));
    EXPECT_THAT(log[6], StartsWith("prepare_user_stat_data: mac_address="));
    EXPECT_EQ(log[7], "prepare_user_stat_data: PlatformDetails=Release 7\n");
    EXPECT_THAT(log[8], StartsWith("GetInstalledZarvoProducts: Get installed product cmd: "));
    EXPECT_EQ(log[9], "GetInstalledZarvoProducts: Get installed product result: P1;P2/x;");
    EXPECT_EQ(log[10], "prepare_user_stat_data: InstalledProducts=P1;P2/x;");
}

TEST_F(PrepareUserStatData, a_missing_message_template_ends_after_the_early_facts) {
    host_double().files[message_path] = std::nullopt;
    EXPECT_EQ(prepare_user_stat_data(test_session()), "");
    const auto log = log_texts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "error: prepare_user_stat_data: message template is NULL");
    EXPECT_THAT(log, Contains(StartsWith("prepare_user_stat_data: mac_address=")));
    const auto& calls = host_double().calls;
    EXPECT_THAT(calls, Not(Contains("get_file(" + payload_path + ")")));
    EXPECT_THAT(calls, Not(Contains("get_file(/etc/asianux-release)")));
    EXPECT_THAT(calls, Not(Contains(StartsWith("file_exists("))));
    EXPECT_THAT(calls, Not(Contains("env_get_string(LANG)")));
}

TEST_F(PrepareUserStatData, a_missing_payload_template_gives_the_empty_document) {
    host_double().files[payload_path] = std::nullopt;
    EXPECT_EQ(prepare_user_stat_data(test_session()), "");
    const auto log = log_texts();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "error: prepare_user_stat_data: payload template is NULL");
    EXPECT_THAT(host_double().calls, Not(Contains(StartsWith("file_exists("))));
}

// The line after "... is NULL" names the file and finds the reason on disk,
// where the installer would have read it.
TEST_F(PrepareUserStatData, an_unread_template_is_named_with_the_reason_found_on_disk) {
    char scratch_template[] = "/tmp/userstat-reason-XXXXXX";
    ASSERT_NE(mkdtemp(scratch_template), nullptr);
    const std::string scratch = scratch_template;
    struct row {
        const char* name;
        std::function<void(const std::string& folder)> arrange;  // in the template folder
        const char* reason;
    };
    const row cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"a folder",
         [](const std::string& folder) { mkdir((folder + "/message_template.json").c_str(), 0755); },
         "Is a directory"},
        {"a named pipe",
         [](const std::string& folder) { mkfifo((folder + "/message_template.json").c_str(), 0644); },
         "it is a named pipe, not a file"},
        {"a readable file that the installer did not give",
         [](const std::string& folder) {
             std::ofstream(folder + "/message_template.json") << "{}";
             host_double().files[folder + "/message_template.json"] = std::nullopt;
         },
         "the file is readable, but the installer gave no text for it"},
    };
    int run = 0;
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temp = scratch + "/" + std::to_string(++run);
        const std::string folder = temp + "/kova_user_stat";
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        reset_host_double();
        host_double().variables["TEMP_FOLDER"] = temp;
        c.arrange(folder);
        EXPECT_EQ(prepare_user_stat_data(test_session()), "");
        EXPECT_EQ(log_texts().back(), "error: prepare_user_stat_data: cannot read " + folder +
                                          "/message_template.json: " + c.reason);
    }
    std::system(("rm -rf " + scratch).c_str());
}

TEST_F(PrepareUserStatData, an_unread_template_says_when_temp_folder_is_unset) {
    host_double().variables.erase("TEMP_FOLDER");
    prepare_user_stat_data(test_session());
    EXPECT_EQ(
        log_texts().back(),
        "error: prepare_user_stat_data: cannot read /kova_user_stat/message_template.json: No such file or "
        "directory (TEMP_FOLDER is not set)");
}

TEST_F(PrepareUserStatData, a_refused_message_fill_ends_the_assembly_with_one_line_that_says_why) {
    // Sixteen conversions: the sixteenth stands at byte 45 of "%s|%s|...".
    host_double().files[message_path] = numbered_template("%s", 16);
    EXPECT_EQ(prepare_user_stat_data(test_session()), "");
    const auto log = log_texts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "error: prepare_user_stat_data: message template cannot be filled: conversion 16 at byte 45 "
              "has no value");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.rfind("error: ", 0) == 0; }),
              1);
    // Nothing after the fill runs: no release files, no product pipeline,
    // none of the payload's own values.
    const auto& calls = host_double().calls;
    EXPECT_THAT(calls, Not(Contains("get_file(/etc/asianux-release)")));
    EXPECT_THAT(calls, Not(Contains(StartsWith("file_exists("))));
    EXPECT_THAT(calls, Not(Contains(StartsWith("get_command_output("))));
    EXPECT_THAT(calls, Not(Contains("env_get_string(SUITE_VERSION)")));
    EXPECT_THAT(calls, Not(Contains("env_get_string(KOVA_PLATFORM)")));
}

TEST_F(PrepareUserStatData, a_refused_payload_fill_gives_the_empty_document_and_says_why) {
    struct row {
        const char* name;
        std::string payload_template;
        std::string reason;
    };
    const row cases[] = {
        {"first conversion is text", numbered_template("%s", 10),
         "conversion 1 at byte 0 (%s) needs an integer"},
        {"an unsupported conversion", "{\"t\": %d %x}", "conversion at byte 9 (%x) is not supported"},
        {"more conversions than values", numbered_template("%d", 11),
         "conversion 11 at byte 30 has no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        host_double().files[payload_path] = c.payload_template;
        EXPECT_EQ(prepare_user_stat_data(test_session()), "");
        const auto log = log_texts();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(),
                  "error: prepare_user_stat_data: payload template cannot be filled: " + c.reason);
        // The payload is the last step: everything before it ran.
        EXPECT_THAT(log, Contains(StartsWith("prepare_user_stat_data: InstalledProducts=")));
    }
}

TEST_F(PrepareUserStatData, a_template_that_fills_to_the_empty_text_is_no_refusal) {
    host_double().files[message_path] = std::string("");
    const std::string document = prepare_user_stat_data(test_session());
    EXPECT_THAT(document, ::testing::EndsWith("|MESSAGE="));
    for (const auto& line : log_texts()) EXPECT_THAT(line, Not(StartsWith("error: ")));
}

TEST_F(PrepareUserStatData, absent_release_text_and_product_list_become_null) {
    auto& host = host_double();
    host.folder_exists = [](const std::string&) { return false; };
    for (const char* path :
         {"/etc/asianux-release", "/etc/caos-release", "/etc/redhat-release", "/etc/issue.net",
          "/etc/debian_version", "/etc/fedora-release", "/etc/gentoo-release", "/etc/mandriva-release",
          "/etc/opensuse-release", "/etc/SuSE-release", "/etc/turborlinux-release", "/etc/LinuxSET-release",
          "/etc/slackware-release", "/etc/os-release", "/etc/lsb-release", "/etc/issue"})
        host.files[path] = std::nullopt;
    host.files[payload_path] = std::string("%d|%s|%s|%s|%s|%s|%s|%s|%s");
    const std::vector<std::string> payload = fields(prepare_user_stat_data(test_session()), '|');
    ASSERT_EQ(payload.size(), 9u);
    EXPECT_EQ(payload[5], "UNKNOWN");
    EXPECT_EQ(payload[8], "null");
}

TEST_F(PrepareUserStatData, a_download_only_run_is_still_an_install_in_the_payload) {
    host_double().variables["download_only"] = "";
    host_double().files[payload_path] = std::string("%d|%s|%s");
    host_double().files[message_path] = std::string("%s|%s");
    const std::vector<std::string> payload = fields(prepare_user_stat_data(test_session()), '|');
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload[2], "install");
}

TEST_F(PrepareUserStatData, templates_are_read_from_the_root_when_temp_folder_is_unset) {
    host_double().variables.erase("TEMP_FOLDER");
    host_double().files["/kova_user_stat/message_template.json"] = std::nullopt;
    prepare_user_stat_data(test_session());
    EXPECT_THAT(host_double().calls, Contains("get_file(/kova_user_stat/message_template.json)"));
}

TEST_F(PrepareUserStatData, a_template_is_used_up_to_its_first_zero_byte) {
    host_double().files[payload_path] = std::string("%d|kept\0%s ignored", 17);
    const std::string document = prepare_user_stat_data(test_session());
    EXPECT_THAT(document, ::testing::EndsWith("|kept"));
    EXPECT_THAT(document, Not(HasSubstr("ignored")));
}

}  // namespace
