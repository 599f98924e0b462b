// What others may not make the real curl and wget do: the configuration files
// of whatever HOME the installer has, and an address that is not http or
// https. The key log file named in the environment is in tls_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/harness/certificates.h"
#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

class ToolIsolation : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

// Basic credentials of "rc:rc", as a header line.
const std::string planted_credentials = "Basic cmM6cmM=";

TEST_F(ToolIsolation, the_configuration_files_of_the_installers_home_have_no_effect) {
    const int port = 8090;  // free: the namespace is the run's own
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/statistics";
    // Each file sets one thing, so that no setting hides another's effect.
    struct row {
        const char* name;
        const char* rc_file;  // in HOME
        std::string text;     // with HOME/ for the home folder
        bool curl_stubbed_to_fail;
        // The server answers with a redirect to the same address: a tool
        // that followed it would post again and again.
        bool redirect_to_itself = false;
    };
    const row cases[] = {
        {"curl: an output file", ".curlrc", "output = \"HOME/answer\"\n", false},
        {"curl: credentials", ".curlrc", "user = \"rc:rc\"\n", false},
        {"curl: a header", ".curlrc", "header = \"Authorization: " + planted_credentials + "\"\n", false},
        {"curl: a proxy that is closed", ".curlrc", "proxy = \"http://127.0.0.1:9\"\n", false},
        {"curl: redirects followed", ".curlrc", "location\n", false, true},
        {"wget: credentials sent unasked", ".wgetrc", "user = rc\npassword = rc\nauth_no_challenge = on\n",
         true},
        {"wget: a header", ".wgetrc", "header = Authorization: " + planted_credentials + "\n", true},
        {"wget: a proxy that is closed", ".wgetrc", "http_proxy = http://127.0.0.1:9\nuse_proxy = on\n",
         true},
        {"wget: an input file", ".wgetrc", "input = HOME/shadow\n", true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        const std::string home = r.scratch / "home";
        std::filesystem::create_directories(home);
        std::string text = c.text;
        for (std::string::size_type at; (at = text.find("HOME/")) != std::string::npos;)
            text.replace(at, 4, home);
        write_text_file(home + "/" + c.rc_file, text);
        // Lines that wget would take for addresses to fetch, and copy into
        // its log.
        write_text_file(home + "/shadow", "root:$6$planted$hash:19000:0:99999:7:::\n");
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (c.curl_stubbed_to_fail) r.environment = {{"PATH", path_with(failing_curl.bin())}};
        const std::string requests = r.scratch / "requests";
        const std::string location = c.redirect_to_itself ? address : "";
        r.options.prepare = [port, requests, location] {
            answer_noting_credentials(port, requests, 0, location);
        };
        r.options.time_limit_seconds = 120;  // a guard only
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        const std::vector<std::string> steps =
            c.curl_stubbed_to_fail ? std::vector<std::string>{exited("curl", 7), curl_failure, sent}
                                   : std::vector<std::string>{sent};
        EXPECT_EQ(outcome_steps(r.log()), steps);
        EXPECT_EQ(recorded_lines(requests),
                  std::vector<std::string>{c.curl_stubbed_to_fail ? "POST Wget -" : "POST curl -"});
        EXPECT_FALSE(exists(home + "/answer"));
        EXPECT_EQ(read_file(r.temp + "/transfer.log").find("root:"), std::string::npos);
    }
}

TEST_F(ToolIsolation, an_address_that_is_not_http_or_https_reaches_no_tool) {
    for (const std::string address : {"file:///etc/hostname", "statserver:stats/x"}) {
        SCOPED_TRACE(address);
        installer_run r;
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        r.run();
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        EXPECT_EQ(
            sender_lines(r.log()),
            (std::vector<std::string>{"send_user_stat: start",
                                      "error: send_user_stat: only http and https addresses are supported"}));
        EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
        EXPECT_FALSE(exists(r.temp + "/transfer.log"));
    }
}

}  // namespace
