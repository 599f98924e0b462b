// An address with a password through the real host and tools: the server gets
// the credentials on the first post, and no one else gets the password.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

class AddressPassword : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

const std::string password = "S3cretPass";

// Every file under the folder whose text holds TEXT.
std::vector<std::string> files_holding(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && read_file(entry.path()).find(text) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

std::vector<std::string> files_with_password(const std::string& folder) {
    return files_holding(folder, password);
}

// The names in the folder now.
void note_names(const std::string& folder, std::set<std::string>& names) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename());
}

const std::set<std::string> names_of_the_call = {"kova_user_stat", "stat_data.json", "transfer.log"};

// The text of Basic credentials for USER and PASSWORD.
std::string basic(const std::string& user_and_password) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < user_and_password.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(user_and_password[i]) << 16;
        if (i + 1 < user_and_password.size()) n |= static_cast<unsigned char>(user_and_password[i + 1]) << 8;
        if (i + 2 < user_and_password.size()) n |= static_cast<unsigned char>(user_and_password[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < user_and_password.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < user_and_password.size() ? digits[n & 63] : '=';
    }
    return "Basic " + out;
}

TEST_F(AddressPassword, both_tools_send_the_credentials_at_once_and_show_the_password_to_no_one) {
    const int port = 8092;  // free: the namespace is the run's own
    const std::string address = "http://statuser:" + password + "@127.0.0.1:" + std::to_string(port) + "/s";
    for (const bool curl_fails : {false, true}) {
        SCOPED_TRACE(curl_fails ? "wget" : "curl");
        installer_run r;
        // From a file: on the host's own command line the password would
        // be there for all to see.
        const std::string vars = r.scratch / "vars";
        write_text_file(vars, "INSTALL_STATISTICS_SERVER_ADDRESS=" + address + "\n");
        r.args = {"--vars", vars};
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (curl_fails) r.environment = {{"PATH", path_with(failing_curl.bin())}};
        const std::string requests = r.scratch / "requests";
        // The answer waits, so that the tool's command lines can be looked at.
        r.options.prepare = [port, requests] { answer_noting_credentials(port, requests, 2); };
        r.options.time_limit_seconds = 120;  // a guard only
        std::vector<std::string> seen;       // command lines and files that held the password
        std::set<std::string> names;         // what a racer in the folder could swap
        int samples = 0;
        const std::string temp = r.temp;
        r.options.while_running = [&](int) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (recorded_lines(requests).empty() && std::chrono::steady_clock::now() < until) {
                for (const auto& line : command_lines_holding(password)) seen.push_back(line);
                for (const auto& file : files_with_password(temp)) seen.push_back(file);
                note_names(temp, names);
                ++samples;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The tool now waits for the answer.
            for (int i = 0; i < 20; ++i, ++samples) {
                for (const auto& line : command_lines_holding(password)) seen.push_back(line);
                note_names(temp, names);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        };
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        EXPECT_EQ(recorded_lines(requests),
                  std::vector<std::string>{std::string("POST ") + (curl_fails ? "Wget" : "curl") +
                                           " Basic c3RhdHVzZXI6UzNjcmV0UGFzcw=="});
        EXPECT_GT(samples, 20);
        EXPECT_TRUE(seen.empty()) << ::testing::PrintToString(seen);
        EXPECT_TRUE(r.logged(
            "send_user_stat: backend URL is http://statuser:***@127.0.0.1:" + std::to_string(port) + "/s"));
        EXPECT_EQ(read_file(r.log_file()).find(password), std::string::npos);
        EXPECT_TRUE(files_with_password(r.temp).empty())
            << ::testing::PrintToString(files_with_password(r.temp));
        note_names(r.temp, names);
        for (const std::string& name : names) EXPECT_EQ(names_of_the_call.count(name), 1u) << name;
    }
}

TEST_F(AddressPassword, an_installer_ended_while_curl_runs_leaves_no_file_with_the_password) {
    const int port = 8092;
    installer_run r;
    const std::string vars = r.scratch / "vars";
    write_text_file(vars, "INSTALL_STATISTICS_SERVER_ADDRESS=http://statuser:" + password +
                              "@127.0.0.1:" + std::to_string(port) + "/s\n");
    r.args = {"--vars", vars};
    const std::string requests = r.scratch / "requests";
    r.options.prepare = [port, requests] { answer_noting_credentials(port, requests, 2); };
    r.options.time_limit_seconds = 120;  // a guard only
    r.options.while_running = [&](int host) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (recorded_lines(requests).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kill(host, SIGTERM);  // the installer's process alone, as a service manager might
    };
    r.run();
    EXPECT_EQ(r.result.end_signal, SIGTERM) << r.result.out << r.result.err;
    // curl, left running, ends its post after the delayed answer.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // The installer's folders: all but the variables file that the test gave it.
    std::vector<std::string> holding = files_with_password(r.scratch.path());
    holding.erase(std::remove(holding.begin(), holding.end(), vars), holding.end());
    EXPECT_TRUE(holding.empty()) << ::testing::PrintToString(holding);
}

TEST_F(AddressPassword, a_password_that_a_tool_cannot_read_still_stands_in_no_log_line_and_no_file) {
    const int port = 8092;
    struct row {
        const char* secret;   // the password, or what stands for one (a bad port)
        const char* address;  // with <secret> in place of it
    };
    const row cases[] = {
        {"p#w", "http://u:<secret>@127.0.0.1:8092/s"},      {"p?w", "http://u:<secret>@127.0.0.1:8092/s"},
        {"p/w", "http://u:<secret>@127.0.0.1:8092/s"},      {"p@w", "http://u:<secret>@127.0.0.1:8092/s"},
        {"Pw99999", "http://u:<secret>@127.0.0.1:99999/s"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.secret);
        installer_run r;
        std::string address = c.address;
        address.replace(address.find("<secret>"), 8, c.secret);
        const std::string vars = r.scratch / "vars";
        write_text_file(vars, "INSTALL_STATISTICS_SERVER_ADDRESS=" + address + "\n");
        r.args = {"--vars", vars};
        const std::string requests = r.scratch / "requests";
        r.options.prepare = [port, requests] { answer_noting_credentials(port, requests); };
        r.options.time_limit_seconds = 120;  // a guard only
        r.run();
        ASSERT_FALSE(r.result.timed_out);
        // Neither tool can read such an address: both fail, with their own
        // words in the log.
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        EXPECT_NE(failure_output(r.log(), "wget"), "");
        EXPECT_EQ(read_file(r.log_file()).find(c.secret), std::string::npos) << read_file(r.log_file());
        EXPECT_TRUE(files_holding(r.temp, c.secret).empty())
            << ::testing::PrintToString(files_holding(r.temp, c.secret));
    }
}

TEST_F(AddressPassword, braces_and_brackets_in_the_address_give_one_post_with_the_password_as_written) {
    const int port = 8092;
    struct row {
        const char* address;
        const char* credentials;  // as the server must get them; "-": none
    };
    const row cases[] = {
        {"http://127.0.0.1:8092/{a,b,c}", "-"},
        {"http://127.0.0.1:8092/s?x=[1-5]", "-"},
        {"http://u:p{a,b}ss@127.0.0.1:8092/s", "u:p{a,b}ss"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.address);
        installer_run r;
        const std::string vars = r.scratch / "vars";
        write_text_file(vars, std::string("INSTALL_STATISTICS_SERVER_ADDRESS=") + c.address + "\n");
        r.args = {"--vars", vars};
        const std::string requests = r.scratch / "requests";
        r.options.prepare = [port, requests] { answer_noting_credentials(port, requests); };
        r.options.time_limit_seconds = 120;  // a guard only
        r.run();
        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        const std::string credentials = std::string(c.credentials) == "-" ? "-" : basic(c.credentials);
        EXPECT_EQ(recorded_lines(requests), std::vector<std::string>{"POST curl " + credentials});
    }
}

}  // namespace
