// How long a server can hold the installer through the real tools: one that
// asks for a retry an hour later, and one that trickles its answer's head.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/http_servers.h"
#include "tests/support/isolated.h"

namespace {

class SlowServer : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

int count_from(const std::vector<std::string>& requests, const std::string& tool) {
    int count = 0;
    for (const std::string& request : requests)
        if (request.rfind("POST " + tool + "/", 0) == 0) ++count;
    return count;
}

TEST_F(SlowServer, neither_a_retry_after_of_an_hour_nor_a_trickle_holds_the_installer) {
    const int port = 8091;  // free: the namespace is the run's own
    struct row {
        const char* name;
        bool trickle;
        int curl_posts;
        int wget_posts;
        std::vector<std::string> steps;  // after "backend URL is ..."
    };
    const row cases[] = {
        // curl gives up at once rather than sleep for an hour; wget does not
        // retry a 503 by default.
        {"503 with Retry-After: 3600",
         false,
         1,
         1,
         {exited("curl", 22), curl_failure, exited("wget", 8), wget_failure}},
        // curl's --max-time ends each attempt, timeout ends wget's run.
        {"one header line every 2 s",
         true,
         4,
         1,
         {exited("curl", 28), curl_failure, exited("wget", 124), wget_failure}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:" + std::to_string(port) + "/s";
        const std::string requests = r.scratch / "requests";
        const bool trickle = c.trickle;
        r.options.prepare = [port, requests, trickle] {
            if (trickle)
                trickle_answer(port, requests);
            else
                answer_with_status(port, 503, requests, "Retry-After: 3600\r\n");
        };
        r.options.time_limit_seconds = 300;  // a guard only
        r.run();

        std::cout << c.name << ": " << r.result.seconds << " s\n";
        ASSERT_FALSE(r.result.timed_out);
        // curl's 25 s window with one more attempt, then wget's 20 s, with
        // room for a slow machine.
        EXPECT_LT(r.result.seconds, 90);
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        EXPECT_EQ(outcome_steps(r.log()), c.steps);
        const std::vector<std::string> got = recorded_lines(requests);
        EXPECT_EQ(count_from(got, "curl"), c.curl_posts) << ::testing::PrintToString(got);
        EXPECT_EQ(count_from(got, "Wget"), c.wget_posts) << ::testing::PrintToString(got);
    }
}

}  // namespace
