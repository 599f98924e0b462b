// The sender's paths with stand-in curl and wget first on PATH: which tool
// runs, with which command, what is logged, and the result.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/shell_quote.h"
#include "tests/support/files.h"
#include "tests/support/host_double.h"
#include "tests/support/isolated.h"
#include "tests/support/refuse_system_call.h"
#include "userstat/host.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

bool file_present(const std::string& path) { return std::ifstream(path).good(); }

// Each command up to its first setting that varies.
const std::string curl_start =
    "export LD_LIBRARY_PATH=; unset SSLKEYLOGFILE; curl -q -X POST --max-time 5 --retry 3 --retry-max-time "
    "25 -sS "
    "--fail --proto =http,https -g";
const std::string wget_start =
    "export LD_LIBRARY_PATH=; unset SSLKEYLOGFILE; command -v timeout > /dev/null 2>&1 && set -- timeout "
    "--foreground 20; \"$@\" wget --no-config";

// The first lines of the sender's records.
const std::string curl_failure = "send_user_stat: Failed to send statistics data by curl.";
const std::string wget_failure = "send_user_stat: Failed to send statistics data by wget.";
const std::string sent = "send_user_stat: Statistics data was sent successfully";
const std::string finish = "send_user_stat: finish";

// A temporary folder with stub curl and wget that note that they ran and then
// do what the test gives them (exit with a status, or signal their shell);
// curl also writes an answer into its transfer log, as the real one would.
class SendUserStat : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_host_double();
        char pattern[] = "/tmp/userstat-sender-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        sh("mkdir -p '" + dir + "/bin' '" + dir + "/temp/kova_user_stat'");
        write_text_file(dir + "/bin/curl",
                        "#!/bin/sh\ntouch \"$STUB_DIR/curl.ran\"\nshell=$PPID\n"
                        "while [ $# -gt 0 ]; do\n"
                        "  [ \"$1\" = --stderr ] && printf 'curl says no' > \"$2\"\n"
                        "  [ \"$1\" = -K ] && cat \"$2\" > \"$STUB_DIR/curl.address\" && printf %s \"$2\" > "
                        "\"$STUB_DIR/curl.source\"\n"
                        "  shift\n"
                        "done\n"
                        ". \"$STUB_DIR/curl.does\"\n");
        // wget runs under timeout, so its shell is one step further up.
        write_text_file(
            dir + "/bin/wget",
            "#!/bin/sh\ntouch \"$STUB_DIR/wget.ran\"\nshell=$PPID\n"
            "[ \"$(cat /proc/$PPID/comm)\" = timeout ] && shell=$(cut -d' ' -f4 /proc/$PPID/stat)\n"
            "while [ $# -gt 0 ]; do\n"
            "  [ \"$1\" = -i ] && cat \"$2\" > \"$STUB_DIR/wget.address\" && printf %s \"$2\" > "
            "\"$STUB_DIR/wget.source\"\n"
            "  shift\n"
            "done\n"
            ". \"$STUB_DIR/wget.does\"\n");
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
    void tool_status(const char* tool, int status) { tool_does(tool, "exit " + std::to_string(status)); }
    // What the stub runs after its notes, as shell commands; $shell is the
    // shell that system() started.
    void tool_does(const char* tool, const std::string& commands) {
        write_text_file(dir + "/" + tool + ".does", commands + "\n");
    }
    bool ran(const char* tool) { return file_present(dir + "/" + tool + ".ran"); }
    // A call that ends before the send: nothing written, and neither tool run.
    void expect_nothing_written_or_run() {
        EXPECT_TRUE(host_double().written.empty());
        EXPECT_FALSE(ran("curl"));
        EXPECT_FALSE(ran("wget"));
    }
    // The log lines of the sender alone, without those of the gathering.
    std::vector<std::string> sender_log() {
        std::vector<std::string> lines;
        for (const auto& line : log_texts())
            if (line.find("send_user_stat: ") != std::string::npos) lines.push_back(line);
        return lines;
    }
    // The first line of each sender record after the payload line.
    std::vector<std::string> steps_after_payload() {
        std::vector<std::string> heads;
        const auto log = sender_log();
        for (size_t i = 3; i < log.size(); ++i) heads.push_back(log[i].substr(0, log[i].find('\n')));
        return heads;
    }
    std::string curl_line() {
        return curl_start + " --data-binary '@" + dir + "/temp/stat_data.json' -o /dev/null --stderr '" +
               dir + "/temp/transfer.log' -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
    }
    std::string wget_line() {
        return wget_start +
               " '--secure-protocol=auto' --timeout=5 --tries=3 --max-redirect=0 --progress=dot:giga -O- "
               "'--post-file=" +
               dir + "/temp/stat_data.json' '--output-file=" + dir +
               "/temp/transfer.log' -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
    }

    std::string dir;
    std::string old_path;
};

TEST_F(SendUserStat, without_any_address_nothing_is_built_written_or_run) {
    host_double().variables.erase("INSTALL_STATISTICS_SERVER_ADDRESS");
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "";
    EXPECT_EQ(send_user_stat(test_session()), -1);
    EXPECT_THAT(log_texts(),
                ElementsAre("send_user_stat: start",
                            "error: send_user_stat: Install statistics server address is not defined"));
    expect_nothing_written_or_run();
}

TEST_F(SendUserStat, the_default_address_is_read_only_when_the_address_is_empty) {
    auto& vars = host_double().variables;
    vars["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "http://127.0.0.1:9/default";
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_THAT(host_double().calls,
                Not(Contains("env_get_string(INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT)")));

    reset_host_double();
    SetUp();
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "";
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = "http://127.0.0.1:9/default";
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_THAT(log_texts(), Contains("send_user_stat: backend URL is http://127.0.0.1:9/default"));
}

TEST_F(SendUserStat, a_curl_success_posts_once_and_never_runs_wget) {
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_TRUE(ran("curl"));
    EXPECT_FALSE(ran("wget"));
    const std::string document = host_double().written.at(dir + "/temp/stat_data.json");
    EXPECT_THAT(document, StartsWith("{\"t\":"));
    EXPECT_EQ(read_file(dir + "/temp/stat_data.json"), document);
    EXPECT_THAT(
        sender_log(),
        ElementsAre("send_user_stat: start", "send_user_stat: backend URL is http://127.0.0.1:9/stat",
                    "send_user_stat: payload = " + document,
                    "send_user_stat: Statistics data was sent successfully", "send_user_stat: finish"));
}

TEST_F(SendUserStat, a_curl_failure_logs_its_command_and_output_then_wget_posts) {
    tool_status("curl", 7);
    EXPECT_EQ(send_user_stat(test_session()), 0);
    EXPECT_TRUE(ran("wget"));
    const auto log = sender_log();
    ASSERT_EQ(log.size(), 7u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[3], "send_user_stat: curl exited with status 7");
    EXPECT_EQ(log[4], "send_user_stat: Failed to send statistics data by curl.\n curl command: '" +
                          curl_line() + "'\n curl command output: 'curl says no'");
    EXPECT_EQ(log[5], "send_user_stat: Statistics data was sent successfully");
    EXPECT_EQ(log[6], "send_user_stat: finish");
}

TEST_F(SendUserStat, both_tools_failing_gives_two_failure_lines_and_minus_one) {
    tool_status("curl", 1);
    tool_status("wget", 4);
    EXPECT_EQ(send_user_stat(test_session()), -1);
    const auto log = sender_log();
    ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[3], "send_user_stat: curl exited with status 1");
    EXPECT_THAT(log[4], StartsWith("send_user_stat: Failed to send statistics data by curl."));
    EXPECT_EQ(log[5], "send_user_stat: wget exited with status 4");
    // wget wrote nothing into the transfer log, and curl's answer is not
    // quoted as wget's.
    EXPECT_EQ(log[6], "send_user_stat: Failed to send statistics data by wget.\n wget command: '" +
                          wget_line() + "'\n wget command output: ''");
    EXPECT_EQ(log[7], "send_user_stat: finish");
}

TEST_F(SendUserStat, an_unreadable_transfer_log_leaves_the_output_field_empty) {
    // wget leaves a folder where its log should be.
    tool_status("curl", 1);
    tool_does("wget", "rm -f \"$STUB_DIR/temp/transfer.log\"; mkdir \"$STUB_DIR/temp/transfer.log\"; exit 1");
    send_user_stat(test_session());
    EXPECT_THAT(sender_log(), Contains(::testing::AllOf(
                                  StartsWith("send_user_stat: Failed to send statistics data by wget."),
                                  ::testing::EndsWith("wget command output: ''"))));
}

TEST_F(SendUserStat, a_temporary_folder_that_is_not_private_is_refused_before_anything_is_gathered) {
    struct row {
        const char* name;
        const char* arrange;  // shell commands in an empty folder of the test's
        const char* folder;   // TEMP_FOLDER, beneath that folder
        const char* why;      // empty: accepted
        bool needs_root;      // gives a folder to another user
    };
    const row cases[] = {
        {"made with mkdtemp under a sticky folder", "mkdir -m 0700 t", "t", "", false},
        {"owned by another user", "mkdir t && chown 65534 t", "t", "owned by another user", true},
        {"writable by its group", "mkdir -m 0770 t", "t", "writable by others", false},
        {"shared and sticky", "mkdir -m 1777 t", "t", "writable by others", false},
        {"a link to a private folder", "mkdir -m 0700 t && ln -s t l", "l", "a link", false},
        {"a path through a link", "mkdir -m 0700 a a/t && ln -s a l", "l/t", "a link", false},
        {"a file", "touch t", "t", "not a folder", false},
        {"missing", "true", "t", "No such file or directory", false},
        {"private inside another user's folder", "mkdir o && mkdir -m 0700 o/t && chown 65534 o", "o/t",
         "a folder above it is not safe", true},
        {"private inside a shared folder that is not sticky", "mkdir -m 0777 o && mkdir -m 0700 o/t", "o/t",
         "a folder above it is not safe", false},
        {"private inside a shared sticky folder of root's", "mkdir -m 1777 o && mkdir -m 0700 o/t", "o/t", "",
         false},
        {"private, named with . and ..", "mkdir -m 0700 a a/t", "a/./../a/t", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0) continue;
        TearDown();
        SetUp();
        const std::string base = dir + "/case";
        sh("mkdir '" + base + "' && cd '" + base + "' && " + c.arrange);
        const std::string folder = base + "/" + c.folder;
        auto& host = host_double();
        host.variables["TEMP_FOLDER"] = folder;
        for (const char* name : {"message_template.json", "payload_template.json"})
            host.files[folder + "/kova_user_stat/" + name] = host.files[dir + "/temp/kova_user_stat/" + name];
        const int result = send_user_stat(test_session());
        if (std::string(c.why).empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(ran("curl"));
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_THAT(log_texts(), ElementsAre("send_user_stat: start",
                                             "send_user_stat: backend URL is http://127.0.0.1:9/stat",
                                             "error: send_user_stat: TEMP_FOLDER " + folder +
                                                 " is not private to this user: " + c.why));
        expect_nothing_written_or_run();
    }
}

TEST_F(SendUserStat, a_relative_temporary_folder_is_checked_up_to_the_root_folder) {
    char* const cwd = getcwd(nullptr, 0);
    for (const char* under : {"own", "shared"}) {
        SCOPED_TRACE(under);
        TearDown();
        SetUp();
        sh("mkdir -m 0777 '" + dir + "/shared' && mkdir -m 0700 '" + dir + "/shared/t' '" + dir + "/own' '" +
           dir + "/own/t'");
        ASSERT_EQ(chdir((dir + "/" + under).c_str()), 0);
        host_double().variables["TEMP_FOLDER"] = "t";
        for (const char* name : {"message_template.json", "payload_template.json"})
            host_double().files[std::string("t/kova_user_stat/") + name] =
                host_double().files[dir + "/temp/kova_user_stat/" + name];
        const bool own = std::string(under) == "own";
        EXPECT_EQ(send_user_stat(test_session()), own ? 0 : -1);
        EXPECT_EQ(chdir(cwd), 0);
        if (!own) {
            EXPECT_THAT(log_texts(),
                        Contains("error: send_user_stat: TEMP_FOLDER t is not private to this user: "
                                 "a folder above it is not safe"));
        }
    }
    std::free(cwd);
}

TEST_F(SendUserStat, an_address_that_is_not_http_or_https_is_refused_like_a_missing_one) {
    const char* const refused[] = {
        "file:///etc/shadow",
        "FILE:///etc/shadow",
        "ftp://127.0.0.1/stat",
        "statserver:stats/x",
        "http://127.0.0.1:9/stat\nsend_user_stat: finish",
    };
    for (const char* address : refused) {
        SCOPED_TRACE(::testing::PrintToString(address));
        TearDown();
        SetUp();
        host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        EXPECT_EQ(send_user_stat(test_session()), -1);
        EXPECT_THAT(log_texts(),
                    ElementsAre("send_user_stat: start",
                                "error: send_user_stat: only http and https addresses are supported"));
        expect_nothing_written_or_run();
    }
    // Either scheme in any letter case, and no scheme at all, still reach
    // the tools.
    for (const char* address : {"HTTPS://127.0.0.1/stat", "127.0.0.1:9/stat", "127.0.0.1/stat"}) {
        SCOPED_TRACE(address);
        TearDown();
        SetUp();
        host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        EXPECT_EQ(send_user_stat(test_session()), 0);
        EXPECT_TRUE(ran("curl"));
    }
}

TEST_F(SendUserStat, a_password_is_masked_in_the_log_and_reaches_each_tool_through_a_pipe) {
    const std::string password = "S3cret\"Pa\\ss'";
    const std::string address = "http://statuser:" + password + "@127.0.0.1:9/stat";
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
    // Each tool's own words quote the address, as wget's do for a bad port.
    tool_does("curl", "printf '%s\\n' " + shell_quote("curl: (3) bad " + address) +
                          " > \"$STUB_DIR/temp/transfer.log\"; exit 7");
    tool_does("wget", "cat \"$STUB_DIR/wget.address\" > \"$STUB_DIR/temp/transfer.log\"; exit 4");
    EXPECT_EQ(send_user_stat(test_session()), -1);

    const auto log = sender_log();
    for (const auto& line : log) EXPECT_THAT(line, Not(HasSubstr("S3cret"))) << line;
    ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[1], "send_user_stat: backend URL is http://statuser:***@127.0.0.1:9/stat");
    const std::string curl_source = read_file(dir + "/curl.source");
    const std::string wget_source = read_file(dir + "/wget.source");
    EXPECT_THAT(curl_source, ::testing::MatchesRegex("/dev/fd/[0-9]+"));
    EXPECT_THAT(wget_source, ::testing::MatchesRegex("/dev/fd/[0-9]+"));
    EXPECT_THAT(log[4], HasSubstr(" -o /dev/null --stderr '" + dir + "/temp/transfer.log' -K " + curl_source +
                                  " > /dev/null 2>&1'\n"));
    EXPECT_THAT(log[4], ::testing::EndsWith("curl command output: 'curl: (3) bad "
                                            "http://statuser:***@127.0.0.1:9/stat\n'"));
    EXPECT_THAT(log[6], HasSubstr(" '--output-file=" + dir + "/temp/transfer.log' --auth-no-challenge -i " +
                                  wget_source + " > /dev/null 2>&1'\n"));
    EXPECT_THAT(log[6], ::testing::EndsWith("wget command output: 'http://statuser:***@127.0.0.1:9/stat\n'"));
    // curl's configuration syntax needs the quote and the backslash escaped.
    EXPECT_EQ(read_file(dir + "/curl.address"),
              "url = \"http://statuser:S3cret\\\"Pa\\\\ss'@127.0.0.1:9/stat\"\n");
    EXPECT_EQ(read_file(dir + "/wget.address"), address + "\n");
    // The log left behind holds what the record quoted, and nothing else
    // with a name is left.
    EXPECT_EQ(read_file(dir + "/temp/transfer.log"), "http://statuser:***@127.0.0.1:9/stat\n");
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/temp"))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre("kova_user_stat", "stat_data.json", "transfer.log"));
}

TEST_F(SendUserStat, an_address_too_long_for_the_pipe_is_given_to_no_tool) {
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] =
        "http://u:pw@127.0.0.1:9/" + std::string(100000, 'x');
    EXPECT_EQ(send_user_stat(test_session()), -1);
    EXPECT_FALSE(ran("curl"));
    EXPECT_FALSE(ran("wget"));
    const std::string not_run =
        " is not run: cannot hand it the address: the address is longer than a pipe holds";
    EXPECT_EQ(steps_after_payload(),
              (std::vector<std::string>{"send_user_stat: curl" + not_run, curl_failure,
                                        "send_user_stat: wget" + not_run, wget_failure, finish}));
}

// The descriptors 3 to 63 that are open, as bits.
std::uint64_t open_descriptors() {
    std::uint64_t open = 0;
    for (int fd = 3; fd < 64; ++fd)
        if (fcntl(fd, F_GETFD) != -1) open |= std::uint64_t{1} << fd;
    return open;
}

TEST_F(SendUserStat, the_address_pipe_is_closed_before_an_interrupt_is_handed_back) {
    host_double().variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://u:pw@127.0.0.1:9/stat";
    tool_does("curl", "kill -s INT $shell");
    // The installer's handler looks at its descriptors at the moment it
    // gets the signal.
    static volatile std::uint64_t open_then = 0;
    struct sigaction look {};
    struct sigaction previous {};
    look.sa_handler = [](int) { open_then = open_descriptors(); };
    sigemptyset(&look.sa_mask);
    sigaction(SIGINT, &look, &previous);
    send_user_stat(test_session());
    sigaction(SIGINT, &previous, nullptr);
    const std::string source = read_file(dir + "/curl.source");
    ASSERT_THAT(source, ::testing::MatchesRegex("/dev/fd/[0-9]+"));
    const int fd = std::stoi(source.substr(8));
    ASSERT_LT(fd, 64);
    EXPECT_NE(open_then, 0u);  // the handler ran
    EXPECT_EQ(open_then & (std::uint64_t{1} << fd), 0u);
}

TEST_F(SendUserStat, a_failure_record_quotes_only_what_this_tool_left_in_the_transfer_log) {
    struct row {
        const char* name;
        std::function<void(const std::string& log)> plant;
    };
    const row cases[] = {
        {"an earlier run's answer",
         [](const std::string& log) { write_text_file(log, "200 stored earlier"); }},
        {"a folder", [](const std::string& log) { sh("mkdir '" + log + "' && touch '" + log + "/x'"); }},
        // Opening a FIFO to write blocks until someone reads it.
        {"a FIFO", [](const std::string& log) { sh("mkfifo '" + log + "'"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string transfer_log = dir + "/temp/transfer.log";
        c.plant(transfer_log);
        // A curl that fails before it writes anything, then a wget that
        // writes nothing.
        tool_does("curl", "rm -f '" + transfer_log + "' 2>/dev/null; exit 7");
        tool_status("wget", 4);
        const isolated_result child = run_isolated(0, [] {
            alarm(30);  // a hang ends the child, and the test fails
            std::string report = std::to_string(send_user_stat(test_session()));
            for (const auto& line : log_texts())
                if (line.find("command output: ") != std::string::npos)
                    report += "\n" + line.substr(line.find("command output: "));
            return report;
        });
        ASSERT_TRUE(child.ok) << child.output;
        EXPECT_EQ(child.output, "-1\ncommand output: ''\ncommand output: ''");
    }
}

struct command_case {
    const char* name;
    const char* protocol;      // nullptr: unset
    const char* cert_check;    // nullptr: unset
    const char* curl_options;  // between --proto and --data-binary
    const char* wget_first;    // the first wget word
    const char* insecure;      // curl, wget
};

TEST_F(SendUserStat, protocol_and_certificate_settings_shape_both_commands) {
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
        ASSERT_EQ(log.size(), 8u) << c.name;
        const bool off = std::string(c.insecure) == "off";
        const std::string curl = curl_start + std::string(c.curl_options) + " --data-binary '@" + dir +
                                 "/temp/stat_data.json' -o /dev/null --stderr '" + dir +
                                 "/temp/transfer.log'" + (off ? " -k" : "") +
                                 " -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
        const std::string wget =
            wget_start + " " + std::string(c.wget_first) +
            " --timeout=5 --tries=3 --max-redirect=0 --progress=dot:giga -O- '--post-file=" + dir +
            "/temp/stat_data.json' '--output-file=" + dir + "/temp/transfer.log'" +
            (off ? " --no-check-certificate" : "") + " -- 'http://127.0.0.1:9/stat' > /dev/null 2>&1";
        EXPECT_THAT(log[4], HasSubstr(" curl command: '" + curl + "'\n")) << c.name;
        EXPECT_THAT(log[6], HasSubstr(" wget command: '" + wget + "'\n")) << c.name;
    }
}

TEST_F(SendUserStat, the_certificate_setting_is_read_for_each_command) {
    tool_status("curl", 1);
    send_user_stat(test_session());
    const auto& calls = host_double().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "env_get_string(INSTALL_STATISTICS_SERVER_CERT_CHECK)"),
              2);
}

TEST_F(SendUserStat, an_empty_temp_folder_puts_both_files_at_the_root) {
    auto& host = host_double();
    host.variables["TEMP_FOLDER"] = "";
    for (const char* name : {"message_template.json", "payload_template.json"})
        host.files[std::string("/kova_user_stat/") + name] = host.files[dir + "/temp/kova_user_stat/" + name];
    host.write_to_disk = false;
    tool_status("curl", 1);
    tool_status("wget", 1);
    send_user_stat(test_session());
    EXPECT_THAT(host.calls, Contains("write_file(/stat_data.json)"));
    const auto log = sender_log();
    ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
    EXPECT_THAT(log[4],
                HasSubstr("--data-binary '@/stat_data.json' -o /dev/null --stderr '/transfer.log' --"));
    EXPECT_THAT(log[6], HasSubstr("'--post-file=/stat_data.json' '--output-file=/transfer.log' --"));
}

TEST_F(SendUserStat, the_payload_line_carries_the_whole_document) {
    const std::string big(200000, 'x');
    host_double().files[dir + "/temp/kova_user_stat/payload_template.json"] = "%d" + big;
    send_user_stat(test_session());
    const auto log = sender_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_THAT(log[2], StartsWith("send_user_stat: payload = "));
    EXPECT_THAT(log[2], ::testing::EndsWith(big));
    EXPECT_EQ(log[2], "send_user_stat: payload = " + host_double().written.at(dir + "/temp/stat_data.json"));
}

TEST_F(SendUserStat, an_exception_inside_the_call_becomes_an_error_line_and_minus_one) {
    // The double throws when a service is handed a session it did not issue.
    int foreign_session;
    EXPECT_EQ(send_user_stat(reinterpret_cast<session_t*>(&foreign_session)), -1);
    const auto log = log_texts();
    ASSERT_FALSE(log.empty());
    EXPECT_THAT(log.back(), StartsWith("error: send_user_stat: "));
    EXPECT_THAT(log.back(), HasSubstr("foreign session"));
    EXPECT_FALSE(ran("curl"));
}

// The installer's own handler for the interrupts, for the time of one test:
// it notes the signal it got.
volatile std::sig_atomic_t noted_signal = 0;
void note_signal(int signal_number) { noted_signal = signal_number; }

class interrupt_handlers {
  public:
    interrupt_handlers() {
        noted_signal = 0;
        struct sigaction note {};
        note.sa_handler = note_signal;
        sigemptyset(&note.sa_mask);
        sigaction(SIGINT, &note, &previous_int);
        sigaction(SIGQUIT, &note, &previous_quit);
    }
    ~interrupt_handlers() {
        sigaction(SIGINT, &previous_int, nullptr);
        sigaction(SIGQUIT, &previous_quit, nullptr);
    }

  private:
    struct sigaction previous_int {};
    struct sigaction previous_quit {};
};

struct outcome_case {
    const char* name;
    const char* curl_does;
    const char* wget_does;           // nullptr: wget must not run
    std::vector<std::string> steps;  // after the payload line; records by their first line
    int result;
    int installer_gets;  // the signal the installer's handler sees; 0: none
};

TEST_F(SendUserStat, how_each_tool_ended_decides_what_follows) {
    const outcome_case cases[] = {
        {"curl exits with 7: wget posts",
         "exit 7",
         "exit 0",
         {"send_user_stat: curl exited with status 7", curl_failure, sent, finish},
         0,
         0},
        {"curl alone gets SIGINT: its shell exits with 130, an ordinary status",
         "kill -s INT $$",
         "exit 0",
         {"send_user_stat: curl exited with status 130", curl_failure, sent, finish},
         0,
         0},
        {"curl's shell ended by SIGTERM: wget posts",
         "kill -s TERM $shell",
         "exit 0",
         {"send_user_stat: curl was ended by signal 15", curl_failure, sent, finish},
         0,
         0},
        {"curl's shell ended by SIGINT: no wget, the installer gets SIGINT",
         "kill -s INT $shell",
         nullptr,
         {"send_user_stat: curl was ended by signal 2", curl_failure, finish},
         -1,
         SIGINT},
        {"curl's shell ended by SIGQUIT: no wget, the installer gets SIGQUIT",
         "kill -s QUIT $shell",
         nullptr,
         {"send_user_stat: curl was ended by signal 3", curl_failure, finish},
         -1,
         SIGQUIT},
        {"wget's shell ended by SIGINT after curl failed",
         "exit 6",
         "kill -s INT $shell",
         {"send_user_stat: curl exited with status 6", curl_failure,
          "send_user_stat: wget was ended by signal 2", wget_failure, finish},
         -1,
         SIGINT},
        {"curl exits with 23: with no answer stored, a plain failure",
         "exit 23",
         "exit 0",
         {"send_user_stat: curl exited with status 23", curl_failure, sent, finish},
         0,
         0},
        {"curl exits with 52: the server read the post and closed, so it may hold it",
         "exit 52",
         nullptr,
         {"send_user_stat: curl exited with status 52", curl_failure,
          "send_user_stat: wget is not tried, so that the statistics are not posted twice", finish},
         -1,
         0},
        {"curl exits with 28: wget still gets its turn",
         "exit 28",
         "exit 0",
         {"send_user_stat: curl exited with status 28", curl_failure, sent, finish},
         0,
         0},
        {"curl exits with 56: wget still gets its turn",
         "exit 56",
         "exit 0",
         {"send_user_stat: curl exited with status 56", curl_failure, sent, finish},
         0,
         0},
        {"wget exits with 23 or 52: plain failures",
         "exit 22",
         "exit 52",
         {"send_user_stat: curl exited with status 22", curl_failure,
          "send_user_stat: wget exited with status 52", wget_failure, finish},
         -1,
         0},
        {"both exit with a status",
         "exit 22",
         "exit 8",
         {"send_user_stat: curl exited with status 22", curl_failure,
          "send_user_stat: wget exited with status 8", wget_failure, finish},
         -1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        tool_does("curl", c.curl_does);
        tool_does("wget", c.wget_does ? c.wget_does : "exit 0");
        int result;
        int got;
        {
            interrupt_handlers handlers;
            result = send_user_stat(test_session());
            got = noted_signal;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(got, c.installer_gets);
        EXPECT_EQ(steps_after_payload(), c.steps);
        EXPECT_TRUE(ran("curl"));
        EXPECT_EQ(ran("wget"), c.wget_does != nullptr);
    }
}

TEST_F(SendUserStat, an_interrupt_reaches_the_installer_when_a_worker_thread_that_blocks_it_calls) {
    tool_does("curl", "kill -s INT $shell");
    static volatile std::sig_atomic_t handled = 0;
    handled = 0;
    struct sigaction count {};
    struct sigaction previous {};
    count.sa_handler = [](int) { handled = handled + 1; };
    sigemptyset(&count.sa_mask);
    sigaction(SIGINT, &count, &previous);
    int result = 0;
    // As a graphical installer's worker does: the main thread takes the
    // interrupts, the worker makes the call.
    std::thread worker([&result] {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
        result = send_user_stat(test_session());
    });
    worker.join();
    // A signal sent to the process may still be on its way to this thread.
    for (int i = 0; i < 100 && handled == 0; ++i) usleep(10000);
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(ran("wget"));
}

TEST_F(SendUserStat, a_curl_reaped_elsewhere_may_have_posted_so_wget_is_not_tried) {
    // A host that ignores SIGCHLD: the kernel reaps the shell, and system()
    // cannot learn how it ended.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    const int result = send_user_stat(test_session());
    sigaction(SIGCHLD, &previous, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_TRUE(ran("curl"));
    EXPECT_FALSE(ran("wget"));
    EXPECT_EQ(steps_after_payload(),
              (std::vector<std::string>{
                  "send_user_stat: the outcome of curl is unknown: No child processes", curl_failure,
                  "send_user_stat: wget is not tried, so that the statistics are not posted twice", finish}));
}

TEST_F(SendUserStat, a_tool_whose_outcome_is_not_known_for_another_reason_is_followed_by_wget) {
    struct row {
        const char* name;
        std::function<void()> refuse;  // in a child of its own, for the rest of its life
        std::string curl_line, wget_line;
        // Whether the tools surely never ran; where the shells started,
        // whether they got as far is a race with the child's end.
        bool tools_never_ran;
    };
    const row cases[] = {
        // The C library reports a shell it could not start as one that
        // exited with 127.
        {"no process can be made",
         [] {
    // posix_spawn makes its child with clone3, or with clone where the
    // kernel has no clone3.
#ifdef __NR_clone3
             refuse_system_call(__NR_clone3, ENOSYS);
#endif
             refuse_system_call(__NR_clone, EAGAIN);
         },
         "send_user_stat: curl exited with status 127", "send_user_stat: wget exited with status 127", true},
        {"the wait for the shell fails", [] { refuse_system_call(__NR_wait4, EINVAL); },
         "send_user_stat: the outcome of curl is unknown: Invalid argument",
         "send_user_stat: the outcome of wget is unknown: Invalid argument", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const isolated_result child = run_isolated(0, [this, &c] {
            c.refuse();
            std::string report = std::to_string(send_user_stat(test_session()));
            for (const std::string& step : steps_after_payload()) report += "\n" + step;
            return report;
        });
        ASSERT_TRUE(child.ok) << child.output;
        EXPECT_EQ(child.output, "-1\n" + c.curl_line + "\n" + curl_failure + "\n" + c.wget_line + "\n" +
                                    wget_failure + "\n" + finish);
        if (c.tools_never_ran) {
            EXPECT_FALSE(ran("curl"));
            EXPECT_FALSE(ran("wget"));
        }
    }
}

TEST_F(SendUserStat, an_empty_document_is_neither_written_nor_posted) {
    struct row {
        const char* name;
        const char* template_name;
        std::optional<std::string> text;  // nullopt: unreadable
        std::vector<std::string> assembly_errors;
    };
    const row cases[] = {
        {"message template missing",
         "message_template.json",
         std::nullopt,
         {"error: prepare_user_stat_data: message template is NULL",
          "error: prepare_user_stat_data: cannot read <dir>/temp/kova_user_stat/message_template.json: No "
          "such file "
          "or directory"}},
        {"message template refused",
         "message_template.json",
         std::string("{\"m\":%d}"),
         {"error: prepare_user_stat_data: message template cannot be filled: conversion 1 at byte 5 (%d) "
          "needs a "
          "text"}},
        {"payload template fills to the empty text", "payload_template.json", std::string(""), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        host_double().files[dir + "/temp/kova_user_stat/" + c.template_name] = c.text;
        EXPECT_EQ(send_user_stat(test_session()), -1);
        std::vector<std::string> errors;
        for (const auto& line : log_texts())
            if (line.rfind("error: ", 0) == 0) errors.push_back(line);
        std::vector<std::string> expected_errors = c.assembly_errors;
        for (std::string& line : expected_errors)
            if (line.find("<dir>") != std::string::npos) line.replace(line.find("<dir>"), 5, dir);
        expected_errors.push_back("error: send_user_stat: the statistics document is empty, nothing is sent");
        EXPECT_EQ(errors, expected_errors);
        EXPECT_THAT(
            sender_log(),
            ElementsAre("send_user_stat: start", "send_user_stat: backend URL is http://127.0.0.1:9/stat",
                        "send_user_stat: payload = ",
                        "error: send_user_stat: the statistics document is empty, nothing is sent", finish));
        expect_nothing_written_or_run();
    }
}

TEST_F(SendUserStat, a_document_file_that_does_not_hold_the_document_is_not_posted) {
    struct row {
        const char* name;
        std::function<std::string()> arrange;  // gives the document file's path
    };
    const row cases[] = {
        {"the file cannot be read back",
         [this] {
             const std::string path = dir + "/temp/stat_data.json";
             host_double().files[path] = std::nullopt;
             return path;
         }},
        {"the file still holds an older document",
         [this] {
             const std::string path = dir + "/temp/stat_data.json";
             host_double().files[path] = std::string("{\"from\":\"an earlier run\"}");
             return path;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = c.arrange();
        EXPECT_EQ(send_user_stat(test_session()), -1);
        EXPECT_THAT(host_double().calls, Contains("write_file(" + path + ")"));
        EXPECT_EQ(steps_after_payload(),
                  (std::vector<std::string>{
                      "error: send_user_stat: cannot write " + path + ", nothing is sent", finish}));
        EXPECT_FALSE(ran("curl"));
        EXPECT_FALSE(ran("wget"));
    }
}

}  // namespace
