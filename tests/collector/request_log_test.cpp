// Which requests get a log line under each --log-requests level, on the
// ingest address and the dashboard alike, while the other lines stay.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

namespace {

struct request {
    bool dashboard;
    const char* method;
    const char* path;
};

const request requests[] = {
    {false, "POST", "/statistics"},  // 200
    {false, "POST", "/elsewhere"},   // 404
    {false, "GET", "/statistics"},   // refused: not a post
    {true, "GET", "/api/summary"},   // 200
    {true, "GET", "/no-such-page"},  // 404
};

// Claim: The request log holds the requests its level names, and every other line.
TEST(RequestLog, each_level_logs_the_requests_it_names) {
    for (const char* level : {"all", "errors", "none"}) {
        collector_process collector(loopback_arguments(new_store("sqlite"), {"--log-requests", level}));
        ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
        std::vector<std::string> wanted, unwanted;
        for (const request& r : requests) {
            httplib::Client client("127.0.0.1", r.dashboard ? collector.dashboard_port() : collector.port());
            auto res = std::string(r.method) == "POST" ? client.Post(r.path, "{\"a\":1}", "text/plain")
                                                       : client.Get(r.path);
            ASSERT_TRUE(res) << level << " " << r.path;
            std::string line =
                std::string(" ") + r.method + " " + r.path + " " + std::to_string(res->status) + " ";
            bool logged =
                std::string(level) == "all" || (std::string(level) == "errors" && res->status >= 400);
            (logged ? wanted : unwanted).push_back(line);
        }
        collector.signal(SIGTERM);
        EXPECT_EQ(collector.wait(), 0);
        std::string log = collector.log();
        for (const std::string& line : wanted) EXPECT_NE(log.find(line), std::string::npos) << level << line;
        for (const std::string& line : unwanted)
            EXPECT_EQ(log.find(line), std::string::npos) << level << line;
        // The lines that are not requests' stay at every level.
        EXPECT_NE(log.find("listening on"), std::string::npos) << level;
        EXPECT_NE(log.find("info stopped"), std::string::npos) << level;
    }
}

}  // namespace
