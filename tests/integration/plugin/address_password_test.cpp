// An address with a password through the real host and tools: the server gets
// the credentials on the first post, and no one else gets the password.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// Every file under the folder whose text holds the password.
std::vector<std::string> files_with_password(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && read_file(entry.path()).find(password) != std::string::npos)
            found.push_back(entry.path());
    return found;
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
        std::vector<std::string> seen;
        int samples = 0;
        r.options.while_running = [&](int) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (recorded_lines(requests).empty() && std::chrono::steady_clock::now() < until) {
                for (const auto& line : command_lines_holding(password)) seen.push_back(line);
                ++samples;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The tool now waits for the answer.
            for (int i = 0; i < 20; ++i, ++samples) {
                for (const auto& line : command_lines_holding(password)) seen.push_back(line);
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
    }
}

}  // namespace
