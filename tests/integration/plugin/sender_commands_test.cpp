// The sender's transfer commands as the tools receive them: the real
// userstat-host and libuserstat.so, with stand-in curl and wget first on PATH
// that record their exact argument lists.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

using args = std::vector<std::string>;
using calls = std::vector<args>;

// A run of the host against stand-in tools first on PATH, posting to a
// closed port. The templates are laid into the temporary folder when the run
// starts, wherever a test moved it.
struct stub_run : installer_run {
    stub_tools tools{scratch.path()};

    stub_run() {
        variables = {{"INSTALL_STATISTICS_SERVER_ADDRESS", closed_address}};
        environment = {{"PATH", path_with(tools.bin())}};
    }
    void use_temp_folder(const std::string& folder) { temp = folder; }
    void run() {
        put_templates(temp_folder());
        installer_run::run();
    }

    // Runs a logged command again through /bin/sh in the same folder with the
    // same stand-in tools: the log must show the very command that ran.
    void rerun(const std::string& command) const {
        pid_t child = fork();
        if (child == 0) {
            if (chdir(scratch.path().c_str()) != 0) _exit(127);
            setenv("PATH", path_with(tools.bin()).c_str(), 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
};

// The command quoted in a failure line: "... by TOOL.\n TOOL command: 'CMD'\n TOOL command output: '...'".
std::string logged_command(const std::string& line, const std::string& tool) {
    const std::string head =
        "send_user_stat: Failed to send statistics data by " + tool + ".\n " + tool + " command: '";
    const std::string tail = "'\n " + tool + " command output: '";
    if (line.rfind(head, 0) != 0) return "";
    size_t end = line.rfind(tail);
    return end == std::string::npos ? "" : line.substr(head.size(), end - head.size());
}

std::string failure_line(const std::vector<std::string>& lines, const std::string& tool) {
    for (const std::string& line : lines)
        if (!logged_command(line, tool).empty()) return line;
    return "";
}

// What the tools were given in a run where VARIABLE holds SETTING ("(unset)"
// leaves it unset) and curl fails with CURL_STATUS, so that wget runs too.
struct setting_run {
    std::string temp;  // the run's TEMP_FOLDER, which the arguments name
    calls curl;
    calls wget;
};

setting_run run_with_setting(const char* variable, const std::string& setting, int curl_status) {
    stub_run r;
    if (setting != "(unset)") r.variables[variable] = setting;
    r.tools.exit_with("curl", curl_status);
    r.run();
    return {r.temp, r.tools.calls("curl"), r.tools.calls("wget")};
}

class SenderCommands : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(SenderCommands, hostile_values_reach_the_tools_as_one_unchanged_argument) {
    const std::string hostile =
        "a b'c\"d;touch smuggled;$(touch smuggled)`touch smuggled`|touch smuggled\ne&";
    // The same without the line feed, which makes the sender refuse an
    // address before it builds anything.
    const std::string hostile_address =
        hostile.substr(0, hostile.find('\n')) + hostile.substr(hostile.find('\n') + 1);
    const std::string quote_break = "x'; touch smuggled; echo '";
    struct row {
        const char* name;
        std::string address;
        std::string temp;  // empty: the plain folder; relative: under the scratch folder
        std::string protocol;
    };
    const row cases[] = {
        {"address with blanks, quotes, ;, $(), backticks", "http://127.0.0.1:9/" + hostile_address, "", ""},
        {"address that closes the single quotes", "http://127.0.0.1:9/" + quote_break, "", ""},
        {"address that looks like a short option", "-o/tmp/userstat-smuggled", "", ""},
        {"address that looks like a long option", "--config=/tmp/userstat-smuggled.cfg", "", ""},
        {"temp folder with blanks, quotes, ;, $(), backticks, line feed", closed_address, "temp " + hostile,
         ""},
        {"temp folder that closes the single quotes", closed_address, "temp" + quote_break, ""},
        {"relative temp folder with a leading hyphen", closed_address, "-k x", ""},
        {"protocol with blanks, quotes, ;, $(), backticks, line feed", closed_address, "",
         "TLSv1 " + hostile},
        {"protocol that closes the single quotes", closed_address, "", quote_break},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        stub_run r;
        if (!c.temp.empty()) r.use_temp_folder(c.temp.front() == '-' ? c.temp : r.scratch / c.temp);
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = c.address;
        if (!c.protocol.empty()) r.variables["WGET_SECURE_PROTOCOL"] = c.protocol;
        r.tools.exit_with("curl", 7);
        r.tools.leave_output("curl", "curl's own words\n");
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_EQ(r.tools.calls("curl"), calls{curl_arguments(r.temp, c.address)});
        EXPECT_EQ(r.tools.calls("wget"),
                  calls{wget_arguments(r.temp, c.address, c.protocol.empty() ? "auto" : c.protocol)});
        EXPECT_FALSE(r.smuggled());
        // The document really went to the hostile path the tools were given.
        EXPECT_NE(r.document(), "");

        // The failure line quotes the command that ran: run again, it gives
        // the same argument list, and still smuggles nothing.
        std::string command = logged_command(failure_line(sender_lines(r.log()), "curl"), "curl");
        ASSERT_NE(command, "");
        r.rerun(command);
        calls again = r.tools.calls("curl");
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[1], again[0]);
        EXPECT_FALSE(r.smuggled());
    }
    EXPECT_FALSE(exists("/tmp/userstat-smuggled"));
    EXPECT_FALSE(exists("/tmp/userstat-smuggled.cfg"));
}

TEST_F(SenderCommands, protocol_setting_gives_each_tool_its_option) {
    struct row {
        const char* name;
        std::string setting;  // "(unset)" leaves the variable unset
        std::string curl_option;
        std::string wget_name;
    };
    const row cases[] = {
        {"unset", "(unset)", "", "auto"},
        {"empty", "", "", "auto"},
        {"1", "1", "-1", "TLSv1"},
        {"2", "2", "-2", "SSLv2"},
        {"3", "3", "-3", "SSLv3"},
        {"other digit", "4", "", "4"},
        {"two digits", "11", "", "11"},
        {"digit with a leading blank", " 1", "", " 1"},
        {"protocol name", "TLSv1_2", "", "TLSv1_2"},
        {"auto spelled out", "auto", "", "auto"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const setting_run r = run_with_setting("WGET_SECURE_PROTOCOL", c.setting, 35);
        EXPECT_EQ(r.curl, calls{curl_arguments(r.temp, closed_address, c.curl_option)});
        EXPECT_EQ(r.wget, calls{wget_arguments(r.temp, closed_address, c.wget_name)});
    }
}

TEST_F(SenderCommands, only_lower_case_no_turns_the_certificate_check_off) {
    struct row {
        const char* name;
        std::string setting;  // "(unset)" leaves the variable unset
        bool insecure;
    };
    const row cases[] = {
        {"no", "no", true},
        {"unset", "(unset)", false},
        {"empty", "", false},
        {"NO in capitals", "NO", false},
        {"No", "No", false},
        {"off", "off", false},
        {"no with a trailing blank", "no ", false},
        {"0", "0", false},
        {"false", "false", false},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const setting_run r = run_with_setting("INSTALL_STATISTICS_SERVER_CERT_CHECK", c.setting, 60);
        EXPECT_EQ(r.curl, calls{curl_arguments(r.temp, closed_address, "", c.insecure)});
        EXPECT_EQ(r.wget, calls{wget_arguments(r.temp, closed_address, "auto", c.insecure)});
    }
}

TEST_F(SenderCommands, curl_first_then_wget_with_the_log_lines_and_exit_status_of_each_path) {
    struct row {
        const char* name;
        int curl_status;
        int wget_status;
        bool wget_runs;
        bool sent;
    };
    const row cases[] = {
        {"curl posts", 0, 0, false, true},
        {"curl fails, wget posts", 7, 0, true, true},
        {"both fail", 28, 4, true, false},
        {"curl fails with a status above 128", 200, 0, true, true},
        // What a shell gives when the tool alone was ended by SIGINT: an exit
        // status like any other, not the user's interrupt.
        {"curl fails with 130", 130, 0, true, true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        stub_run r;
        r.tools.exit_with("curl", c.curl_status);
        r.tools.exit_with("wget", c.wget_status);
        r.tools.leave_output("curl", "curl output\nline 2");
        r.tools.leave_output("wget", "wget output");
        r.run();

        const std::string curl_command =
            "export LD_LIBRARY_PATH=; unset SSLKEYLOGFILE; curl -q -X POST --max-time 5 --retry 3 "
            "--retry-max-time 25 -sS --fail --proto =http,https -g --data-binary '@" +
            r.temp + "/stat_data.json' -o /dev/null --stderr '" + r.temp + "/transfer.log' -- '" +
            closed_address + "' > /dev/null 2>&1";
        const std::string wget_command =
            "export LD_LIBRARY_PATH=; unset SSLKEYLOGFILE; command -v timeout > /dev/null 2>&1 && set -- "
            "timeout --foreground 20; \"$@\" wget --no-config '--secure-protocol=auto' --timeout=5 "
            "--tries=3 --max-redirect=0 --progress=dot:giga -O- '--post-file=" +
            r.temp + "/stat_data.json' '--output-file=" + r.temp + "/transfer.log' -- '" + closed_address +
            "' > /dev/null 2>&1";
        // The log takes one line feed at the end of a text as the end of its
        // record, and the test payload template ends with one.
        std::string document = r.document();
        ASSERT_EQ(document.back(), '\n');
        document.pop_back();
        std::vector<std::string> expected = {"send_user_stat: start",
                                             "send_user_stat: backend URL is " + closed_address,
                                             "send_user_stat: payload = " + document};
        if (c.curl_status != 0) {
            expected.push_back(exited("curl", c.curl_status));
            expected.push_back("send_user_stat: Failed to send statistics data by curl.\n curl command: '" +
                               curl_command + "'\n curl command output: 'curl output\nline 2'");
        }
        if (c.wget_runs && c.wget_status != 0) {
            expected.push_back(exited("wget", c.wget_status));
            expected.push_back("send_user_stat: Failed to send statistics data by wget.\n wget command: '" +
                               wget_command + "'\n wget command output: 'wget output'");
        }
        if (c.sent) expected.push_back("send_user_stat: Statistics data was sent successfully");
        expected.push_back("send_user_stat: finish");

        EXPECT_EQ(sender_lines(r.log()), expected);
        EXPECT_EQ(r.result.status, c.sent ? 0 : 1) << r.result.out << r.result.err;
        EXPECT_EQ(r.tools.calls("curl").size(), 1u);
        EXPECT_EQ(r.tools.calls("wget").size(), c.wget_runs ? 1u : 0u);
        EXPECT_NE(
            r.result.out.find("userstat-host: send_user_stat returned " + std::string(c.sent ? "0" : "-1")),
            std::string::npos)
            << r.result.out;
    }
}

TEST_F(SenderCommands, without_an_address_nothing_is_written_or_run) {
    struct row {
        const char* name;
        std::map<std::string, std::string> variables;
    };
    const row cases[] = {
        {"both unset", {}},
        {"both empty",
         {{"INSTALL_STATISTICS_SERVER_ADDRESS", ""}, {"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", ""}}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        stub_run r;
        r.variables = c.variables;
        r.run();
        EXPECT_EQ(sender_lines(r.log()),
                  (std::vector<std::string>{
                      "send_user_stat: start",
                      "error: send_user_stat: Install statistics server address is not defined"}));
        EXPECT_EQ(r.result.status, 1);
        EXPECT_TRUE(r.tools.calls("curl").empty());
        EXPECT_TRUE(r.tools.calls("wget").empty());
        EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
    }
}

TEST_F(SenderCommands, default_address_is_taken_only_when_the_address_is_empty) {
    struct row {
        const char* name;
        std::map<std::string, std::string> variables;
        std::string used;
    };
    const std::string main_address = "http://127.0.0.1:9/main", fallback = "http://127.0.0.1:9/default";
    const row cases[] = {
        {"address unset", {{"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", fallback}}, fallback},
        {"address empty",
         {{"INSTALL_STATISTICS_SERVER_ADDRESS", ""}, {"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", fallback}},
         fallback},
        {"both set",
         {{"INSTALL_STATISTICS_SERVER_ADDRESS", main_address},
          {"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", fallback}},
         main_address},
        {"address is a blank",
         {{"INSTALL_STATISTICS_SERVER_ADDRESS", " "},
          {"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", fallback}},
         " "},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        stub_run r;
        r.variables = c.variables;
        r.run();
        EXPECT_EQ(r.tools.calls("curl"), calls{curl_arguments(r.temp, c.used)});
        std::vector<std::string> lines = sender_lines(r.log());
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1], "send_user_stat: backend URL is " + c.used);
    }
}

}  // namespace
