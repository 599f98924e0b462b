// What a statistics server sees when it answers the post with a redirect:
// curl, even with --fail, takes any answer below 400 as done and never
// follows it; wget follows none either (--max-redirect=0) and fails with 8.
// The redirect points at userstat-host's receiver, which would accept a POST
// and refuse anything else with 405: it must hear nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/loopback_server.h"
#include "tests/support/isolated.h"

namespace {

// Free: the namespace is the run's own.
const int redirecting_port = 8081;
const int receiver_port = 8080;

class Redirect : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(Redirect, neither_tool_follows_a_redirect_curl_takes_it_as_done_and_wget_as_a_failure) {
    const std::string redirect_target = "http://127.0.0.1:" + std::to_string(receiver_port) + "/statistics";
    struct row {
        int status;
        bool curl_stubbed_to_fail;
        std::vector<std::string> steps;  // after "backend URL is ..."
    };
    const row cases[] = {
        {301, false, {sent}},
        {302, false, {sent}},
        {303, false, {sent}},
        {307, false, {sent}},
        {308, false, {sent}},
        {301, true, {exited("curl", 7), curl_failure, exited("wget", 8), wget_failure}},
        {302, true, {exited("curl", 7), curl_failure, exited("wget", 8), wget_failure}},
        {303, true, {exited("curl", 7), curl_failure, exited("wget", 8), wget_failure}},
        {307, true, {exited("curl", 7), curl_failure, exited("wget", 8), wget_failure}},
        {308, true, {exited("curl", 7), curl_failure, exited("wget", 8), wget_failure}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.curl_stubbed_to_fail ? ", wget posts" : ", curl posts"));
        installer_run r;
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] =
            "http://127.0.0.1:" + std::to_string(redirecting_port) + "/statistics";
        r.args = {"--serve", "--port", std::to_string(receiver_port)};
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (c.curl_stubbed_to_fail) r.environment = {{"PATH", path_with(failing_curl.bin())}};
        const std::string record = r.scratch / "redirecting-server-requests";
        const std::string answer = "HTTP/1.1 " + std::to_string(c.status) +
                                   " Moved\r\nLocation: " + redirect_target +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        r.options.prepare = [record, answer] {
            serve_on_loopback(redirecting_port, [record, answer](int client) {
                const std::string head = read_request_head(client);
                if (head.empty()) return;
                const std::string body = read_request_body(client, head);
                // The user agent's product name tells which tool posted.
                const std::string agent = header_value(head, "User-Agent");
                append_line(record, request_line(head) + " (" + std::to_string(body.size()) + " bytes, " +
                                        agent.substr(0, agent.find('/')) + ")");
                send_all(client, answer);
            });
        };
        r.options.time_limit_seconds = 120;  // a guard only
        r.run();

        ASSERT_FALSE(r.result.timed_out);
        const bool posted = c.steps.back() == sent;
        EXPECT_EQ(r.result.status, posted ? 0 : 1) << r.result.out << r.result.err;
        EXPECT_EQ(outcome_steps(r.log()), c.steps);
        // The redirecting server got the whole document once, from the tool
        // that ran, which its user agent names.
        const std::string posted_body = r.document();
        EXPECT_EQ(
            recorded_lines(record),
            std::vector<std::string>{"POST /statistics HTTP/1.1 (" + std::to_string(posted_body.size()) +
                                     " bytes, " + (c.curl_stubbed_to_fail ? "Wget" : "curl") + ")"});
        EXPECT_TRUE(received_requests(r.result.out).empty()) << r.result.out;
    }
}

}  // namespace
