// The sender's paths with stand-in curl and wget first on PATH: which tool
// runs, with which command, what is logged, and the result.
#include "plugin/send_user_stat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/host_double.h"
#include "tests/support/isolated.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool file_present(const std::string& path) { return std::ifstream(path).good(); }

// A temporary folder with stub curl and wget that note that they ran and exit
// with the status the test gives them; curl also writes an answer into its
// transfer log, as the real one would.
class send_user_stat_test : public ::testing::Test {
protected:
    void SetUp() override {
        reset_host_double();
        char pattern[] = "/tmp/userstat-sender-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        sh("mkdir -p '" + dir + "/bin' '" + dir + "/temp/kova_user_stat'");
        write_text_file(dir + "/bin/curl",
                        "#!/bin/sh\ntouch \"$STUB_DIR/curl.ran\"\n"
                        "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && printf 'curl says no' > \"$2\"; shift; done\n"
                        "exit $(cat \"$STUB_DIR/curl.status\")\n");
        write_text_file(dir + "/bin/wget",
                        "#!/bin/sh\ntouch \"$STUB_DIR/wget.ran\"\nexit $(cat \"$STUB_DIR/wget.status\")\n");
        sh("chmod +x '" + dir + "/bin/curl' '" + dir + "/bin/wget'");
        tool_status("curl", 0);
        tool_status("wget", 0);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir + "/bin:" + old_path).c_str(), 1);
        setenv("STUB_DIR", dir.c_str(), 1);

        auto& host = host_double();
        host.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:9/stat";
        host.variables["TEMP_FOLDER"] = dir + "/temp";
        host.files[dir + "/temp/kova_user_stat/message_template.json"] = std::string("{\"m\":\"%s\"}");
        host.files[dir + "/temp/kova_user_stat/payload_template.json"] = std::string("{\"t\":%d,\"msg\":%s}");
    }
    void TearDown() override {
        setenv("PATH", old_path.c_str(), 1);
        unsetenv("STUB_DIR");
        sh("rm -rf '" + dir + "'");
    }
    void tool_status(const char* tool, int status) {
        write_text_file(dir + "/" + tool + ".status", std::to_string(status));
    }
    bool ran(const char* tool) { return file_present(dir + "/" + tool + ".ran"); }
    // The log lines of the sender alone, without those of the gathering.
    std::vector<std::string> sender_log() {
        std::vector<std::string> lines;
        for (const auto& line : log_texts())
            if (line.find("send_user_stat: ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    std::string curl_line() {
        return "export LD_LIBRARY_PATH=; curl -X POST --max-time 5 --retry 3 -s -d '@" + dir +
               "/temp/stat_data.json' -o '" + dir + "/temp/transfer.log' -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
    }
    std::string wget_line() {
        return "export LD_LIBRARY_PATH=; wget '--secure-protocol=auto' --timeout=5 --tries=3 -O- '--post-file=" + dir +
               "/temp/stat_data.json' '--output-file=" + dir + "/temp/transfer.log' -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
    }

    std::string dir;
    std::string old_path;
};

TEST_F(send_user_stat_test, without_any_address_nothing_is_built_written_or_run) {
    host_double().variables.erase("INSTALL_STATISTICS_SERVER_ADDRESS");
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "";
    EXPECT_EQ(send_user_stat(test_session()), -1);
    EXPECT_THAT(log_texts(), ElementsAre("send_user_stat: start",
                                         "error: send_user_stat: Install statistics server address is not defined"));
    EXPECT_TRUE(host_double().written.empty());
    EXPECT_FALSE(ran("curl"));
    EXPECT_FALSE(ran("wget"));
}

TEST_F(send_user_stat_test, the_default_address_is_read_only_when_the_address_is_empty) {
    auto& vars = host_double().variables;
    vars["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "http://127.0.0.1:9/default";
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_THAT(host_double().calls, Not(Contains("env_get_string(INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT)")));

    reset_host_double();
    SetUp();
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "";
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "http://127.0.0.1:9/default";
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_THAT(log_texts(), Contains("send_user_stat: backend URL is http://127.0.0.1:9/default"));
}

TEST_F(send_user_stat_test, a_curl_success_posts_once_and_never_runs_wget) {
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_TRUE(ran("curl"));
    EXPECT_FALSE(ran("wget"));
    const std::string document = host_double().written.at(dir + "/temp/stat_data.json");
    EXPECT_THAT(document, StartsWith("{\"t\":"));
    EXPECT_EQ(read_file(dir + "/temp/stat_data.json"), document);
    EXPECT_THAT(sender_log(), ElementsAre("send_user_stat: start", "send_user_stat: backend URL is http://127.0.0.1:9/stat",
                                          "send_user_stat: payload = " + document,
                                          "send_user_stat: Statistics data was sent successfully",
                                          "send_user_stat: finish"));
}

TEST_F(send_user_stat_test, a_curl_failure_logs_its_command_and_output_then_wget_posts) {
    tool_status("curl", 7);
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_TRUE(ran("wget"));
    const auto log = sender_log();
    ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[3], "send_user_stat: Failed to send statistics data by curl.\n curl command: '" + curl_line() +
                          "'\n curl command output: 'curl says no'");
    EXPECT_EQ(log[4], "send_user_stat: Statistics data was sent successfully");
    EXPECT_EQ(log[5], "send_user_stat: finish");
}

TEST_F(send_user_stat_test, both_tools_failing_gives_two_failure_lines_and_minus_one) {
    tool_status("curl", 1);
    tool_status("wget", 4);
    EXPECT_EQ(send_user_stat(test_session()), -1);
    const auto log = sender_log();
    ASSERT_EQ(log.size(), 6u) << ::testing::PrintToString(log);
    EXPECT_THAT(log[3], StartsWith("send_user_stat: Failed to send statistics data by curl."));
    // wget wrote nothing into the transfer log, so curl's answer is still there.
    EXPECT_EQ(log[4], "send_user_stat: Failed to send statistics data by wget.\n wget command: '" + wget_line() +
                          "'\n wget command output: 'curl says no'");
    EXPECT_EQ(log[5], "send_user_stat: finish");
}

TEST_F(send_user_stat_test, an_unreadable_transfer_log_leaves_the_output_field_empty) {
    tool_status("curl", 1);
    tool_status("wget", 1);
    host_double().files[dir + "/temp/transfer.log"] = std::nullopt;
    send_user_stat(test_session());
    EXPECT_THAT(sender_log()[4], ::testing::EndsWith("wget command output: ''"));
}

struct command_case {
    const char* name;
    const char* protocol;     // nullptr: unset
    const char* cert_check;   // nullptr: unset
    const char* curl_options; // between -s and -d
    const char* wget_first;   // the first wget word
    const char* insecure;     // curl, wget
};

TEST_F(send_user_stat_test, protocol_and_certificate_settings_shape_both_commands) {
    const command_case cases[] = {
        {"nothing set", nullptr, nullptr, "", "'--secure-protocol=auto'", ""},
        {"protocol 1", "1", nullptr, " -1", "'--secure-protocol=TLSv1'", ""},
        {"protocol 2", "2", nullptr, " -2", "'--secure-protocol=SSLv2'", ""},
        {"protocol 3", "3", nullptr, " -3", "'--secure-protocol=SSLv3'", ""},
        {"other protocol reaches wget only", "TLSv1_2", nullptr, "", "'--secure-protocol=TLSv1_2'", ""},
        {"check off", nullptr, "no", "", "'--secure-protocol=auto'", "off"},
        {"capital NO keeps the check", nullptr, "NO", "", "'--secure-protocol=auto'", ""},
        {"off keeps the check", nullptr, "off", "", "'--secure-protocol=auto'", ""},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        tool_status("curl", 1);
        tool_status("wget", 1);
        if (c.protocol) host_double().variables["WGET_SECURE_PROTOCOL"] = c.protocol;
        if (c.cert_check) host_double().variables["INSTALL_STATISTICS_SERVER_CERT_CHECK"] = c.cert_check;
        send_user_stat(test_session());
        const auto log = sender_log();
        ASSERT_EQ(log.size(), 6u) << c.name;
        const bool off = std::string(c.insecure) == "off";
        const std::string curl = "export LD_LIBRARY_PATH=; curl -X POST --max-time 5 --retry 3 -s" +
                                 std::string(c.curl_options) + " -d '@" + dir + "/temp/stat_data.json' -o '" + dir +
                                 "/temp/transfer.log'" + (off ? " -k" : "") +
                                 " -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
        const std::string wget = "export LD_LIBRARY_PATH=; wget " + std::string(c.wget_first) +
                                 " --timeout=5 --tries=3 -O- '--post-file=" + dir + "/temp/stat_data.json' '--output-file=" +
                                 dir + "/temp/transfer.log'" + (off ? " --no-check-certificate" : "") +
                                 " -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
        EXPECT_THAT(log[3], HasSubstr(" curl command: '" + curl + "'\n")) << c.name;
        EXPECT_THAT(log[4], HasSubstr(" wget command: '" + wget + "'\n")) << c.name;
    }
}

TEST_F(send_user_stat_test, the_certificate_setting_is_read_for_each_command) {
    tool_status("curl", 1);
    send_user_stat(test_session());
    const auto& calls = host_double().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "env_get_string(INSTALL_STATISTICS_SERVER_CERT_CHECK)"), 2);
}

TEST_F(send_user_stat_test, an_empty_temp_folder_puts_both_files_at_the_root) {
    host_double().variables["TEMP_FOLDER"] = "";
    host_double().write_to_disk = false;
    tool_status("curl", 1);
    tool_status("wget", 1);
    send_user_stat(test_session());
    EXPECT_THAT(host_double().calls, Contains("write_file(/stat_data.json)"));
    EXPECT_THAT(sender_log()[3], HasSubstr("-d '@/stat_data.json' -o '/transfer.log' --"));
    EXPECT_THAT(sender_log()[4], HasSubstr("'--post-file=/stat_data.json' '--output-file=/transfer.log' --"));
}

TEST_F(send_user_stat_test, the_payload_line_carries_the_whole_document) {
    const std::string big(200000, 'x');
    host_double().files[dir + "/temp/kova_user_stat/payload_template.json"] = "%d" + big;
    send_user_stat(test_session());
    const auto log = sender_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_THAT(log[2], StartsWith("send_user_stat: payload = "));
    EXPECT_THAT(log[2], ::testing::EndsWith(big));
    EXPECT_EQ(log[2], "send_user_stat: payload = " + host_double().written.at(dir + "/temp/stat_data.json"));
}

TEST_F(send_user_stat_test, an_exception_inside_the_call_becomes_an_error_line_and_minus_one) {
    // The double throws when a service is handed a session it did not issue.
    int foreign_session;
    EXPECT_EQ(send_user_stat(reinterpret_cast<session_t*>(&foreign_session)), -1);
    const auto log = log_texts();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), StartsWith("error: send_user_stat: "));
    EXPECT_THAT(log.back(), HasSubstr("foreign session"));
    EXPECT_FALSE(ran("curl"));
}

}  // namespace
