// The dashboard as the guide puts it behind nginx: the guide's own block,
// with TLS, passing the browser's Host through to a collector that listens
// on loopback and asks for its token; and no start without the token when
// a proxy's name is accepted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/nginx_front.h"

namespace {

const std::string proxy_name = "dashboard.example.org";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<std::string> behind_proxy(const std::string& db, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--dashboard-host", proxy_name});
    return loopback_arguments(db, more);
}

// Claim: The dashboard shows the report's numbers, needs its token off loopback, and runs no posted value.
TEST(DashboardProxy, a_proxys_name_without_a_token_is_refused_at_start) {
    collector_process collector(behind_proxy(new_store("sqlite")));
    EXPECT_EQ(collector.wait(), 1);
    EXPECT_NE(collector.log().find("the dashboard answers for the host " + proxy_name +
                                   " (--dashboard-host), beyond loopback, so it needs a token"),
              std::string::npos)
        << collector.log();
}

// Claim: The dashboard shows the report's numbers, needs its token off loopback, and runs no posted value.
TEST(DashboardProxy, the_guides_block_passes_the_host_and_the_token_rule_holds) {
    if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
    std::string cert, key;
    ASSERT_TRUE(make_certificate("dashboard-proxy", cert, key));
    const std::string token_file = scratch_path("proxy.token");
    std::ofstream(token_file) << token << "\n";
    collector_process collector(behind_proxy(new_store("sqlite"), {"--dashboard-token-file", token_file}));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    {
        httplib::Client ingest("127.0.0.1", collector.port());
        auto res = ingest.Post("/statistics", "{\"through\":\"the proxy\"}", "text/plain");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
    }
    ASSERT_FALSE(guide_nginx_block("upstream userstat_dashboard").empty())
        << "no dashboard block in the guide";
    nginx_front nginx([&](int port) {
        std::string block = guide_nginx_block("upstream userstat_dashboard");
        replace_once(block, "server 127.0.0.1:8081;",
                     "server 127.0.0.1:" + std::to_string(collector.dashboard_port()) + ";");
        replace_once(block, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;");
        replace_once(block, "/etc/ssl/dashboard.pem", cert);
        replace_once(block, "/etc/ssl/private/dashboard.key", key);
        return block;
    });
    ASSERT_GT(nginx.port(), 0) << nginx.error_log();

    httplib::SSLClient browser("127.0.0.1", nginx.port());
    browser.enable_server_certificate_verification(false);
    auto get = [&](const std::string& path, const std::string& host, const std::string& cookie = "") {
        httplib::Headers headers{{"Host", host}};
        if (!cookie.empty()) headers.emplace("Cookie", "userstat_dashboard=" + cookie);
        return browser.Get(path.c_str(), headers);
    };

    struct row {
        const char* what;
        std::string path, host, cookie;
        int status;
    };
    const std::vector<row> rows = {
        {"no token", "/api/summary", proxy_name, "", 401},
        {"a wrong token", "/api/summary", proxy_name, std::string(48, 'f'), 401},
        {"the token", "/api/summary", proxy_name, token, 200},
        {"the token under a name the collector does not answer for", "/api/summary", "elsewhere.example.org",
         token, 421},
    };
    for (const row& r : rows) {
        auto res = get(r.path, r.host, r.cookie);
        ASSERT_TRUE(res) << r.what << ": " << nginx.error_log();
        EXPECT_EQ(res->status, r.status) << r.what << ": " << res->body;
        if (r.status == 200) {
            EXPECT_EQ(nlohmann::json::parse(res->body)["documents"], 1) << res->body;
        }
    }

    // The token in the address is swapped for a cookie that nginx marks
    // Secure, since the browser reached it over HTTPS.
    auto given = get("/?token=" + token, proxy_name);
    ASSERT_TRUE(given);
    EXPECT_EQ(given->status, 303);
    std::string cookie = given->get_header_value("Set-Cookie");
    EXPECT_EQ(cookie.rfind("userstat_dashboard=" + token + ";", 0), 0u) << cookie;
    for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Secure"})
        EXPECT_NE(cookie.find(flag), std::string::npos) << flag << " in " << cookie;
    EXPECT_EQ(given->get_header_value("Location").find("token"), std::string::npos);
}

}  // namespace
