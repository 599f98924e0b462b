// The dashboard mounted on a loopback server with a recording report
// source, reached with cpp-httplib's client: the routes, the headers, the
// Host check and the token rule.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "collector/dashboard/access_rule.h"
#include "collector/dashboard/dashboard.h"
#include "collector/report/formats.h"

namespace userstat_collector {
namespace {

const char* const chart_js = "/usr/share/javascript/chart.js/chart.min.js";
// 32 characters, the shortest length a token file may hold. Its hex digits mean the same in an
// address, a form body and a cookie, so the tests can insert it without encoding.
const char* const token = "0123456789abcdef0123456789abcdef";

// A file that cannot be opened gives an empty text and no error, so a comparison with it fails at
// the caller.
std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A dashboard on a port of its own; the source records the filters it got.
class served_dashboard {
  public:
    explicit served_dashboard(std::optional<std::string> with_token, bool failing_source = false) {
        settings_.listen_host = "127.0.0.1";
        settings_.token = std::move(with_token);
        // /chart.js is served from this path, so the Chart.js package must be installed where the
        // tests run.
        settings_.chart_js_path = chart_js;
        http_server_settings edge;
        edge.host = "127.0.0.1";
        edge.handler_threads = 2;
        outcome<std::unique_ptr<http_server>> made = http_server::make(
            edge,
            dashboard_handler(settings_,
                              [this, failing_source](const report_filters& filters) -> outcome<std::string> {
                                  // The failing source returns before it notes anything, so seen()
                                  // stays empty for such a dashboard.
                                  if (failing_source) return failure{"database is locked"};
                                  // The handler's threads write the list while the test's thread
                                  // reads it through seen(), so both take the lock.
                                  std::lock_guard<std::mutex> lock(mutex_);
                                  seen_.push_back(filters);
                                  return std::string("{\"documents\": 3}");
                              }));
        // A constructor cannot use ASSERT_*, which returns from the function, so it throws;
        // GoogleTest reports the exception as the test's failure.
        if (!made) throw std::runtime_error(made.error);
        server_ = std::move(*made.value);
        port_ = server_->bind();
        // The port is known only once bind() has returned, so it is entered here, before start().
        settings_.listen_port = port_;
        server_->start();
    }

    // Each call uses a new client, which keeps no cookies and by default follows no redirect. A
    // test therefore sees the 303 itself and must pass on a cookie by hand.
    httplib::Result get(const std::string& target, httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", port_);
        return client.Get(target.c_str(), headers);
    }
    httplib::Result post_form(const std::string& target, const std::string& body) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
    }
    // Returns a copy, so the caller can go through it without the lock while further requests come
    // in.
    std::vector<report_filters> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    int port() const { return port_; }

  private:
    dashboard_settings settings_;
    std::mutex mutex_;
    std::vector<report_filters> seen_;
    std::unique_ptr<http_server> server_;  // last: it ends first
    int port_ = 0;
};

httplib::Headers with_cookie(const std::string& value) { return {{"Cookie", "userstat_dashboard=" + value}}; }

TEST(DashboardServer, serves_each_file_with_its_type_and_revalidation) {
    served_dashboard dashboard(std::nullopt);
    struct row {
        const char* path;
        const char* type;
        const char* contains;
    };
    const row rows[] = {
        {"/", "text/html; charset=utf-8", "<script src=\"/dashboard.js\" defer></script>"},
        {"/dashboard.js", "text/javascript; charset=utf-8", "textContent"},
        {"/dashboard.css", "text/css; charset=utf-8", "unicode-bidi"},
        {"/chart.js", "text/javascript; charset=utf-8", "Chart"},
    };
    for (const row& r : rows) {
        auto answer = dashboard.get(r.path);
        ASSERT_TRUE(answer) << r.path;
        EXPECT_EQ(answer->status, 200) << r.path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), r.type) << r.path;
        EXPECT_NE(answer->body.find(r.contains), std::string::npos) << r.path;
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-cache") << r.path;
        // no-cache lets a browser keep the file but makes it ask each time. Sending this tag back
        // must give a 304 with no body, which is what spares the download.
        std::string etag = answer->get_header_value("ETag");
        ASSERT_FALSE(etag.empty()) << r.path;
        auto again = dashboard.get(r.path, {{"If-None-Match", etag}});
        ASSERT_TRUE(again) << r.path;
        EXPECT_EQ(again->status, 304) << r.path;
        EXPECT_TRUE(again->body.empty()) << r.path;
    }
    // Served from the installed package, byte for byte.
    EXPECT_EQ(dashboard.get("/chart.js")->body, file_text(chart_js));
}

// The page's CSV download and `report --format csv` prefix the same cells:
// the script carries the report's own list of formula leads.
TEST(DashboardServer, the_pages_csv_follows_the_reports_formula_rule) {
    served_dashboard dashboard(std::nullopt);
    std::string script = dashboard.get("/dashboard.js")->body;
    // The JSON text of the list is also a JavaScript literal. It must appear in the script
    // character for character, spacing and escapes included.
    std::string leads = "const CSV_FORMULA_LEADS = " + nlohmann::json(csv_formula_leads).dump() + ";";
    EXPECT_NE(script.find(leads), std::string::npos) << leads;
    // No placeholder may be left anywhere in the script, which finding the filled-in line alone
    // would not prove.
    EXPECT_EQ(script.find("@CSV_FORMULA_LEADS@"), std::string::npos);
}

TEST(DashboardServer, every_answer_carries_the_security_headers) {
    served_dashboard open(std::nullopt);
    served_dashboard guarded(token);
    struct row {
        const char* name;
        // A reference, because the mutex inside makes a served_dashboard impossible to copy into
        // the row.
        served_dashboard& dashboard;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // The rows include errors, refusals and the redirect, since these leave the handler by other
    // ways than a page does and need the headers just the same.
    const row rows[] = {
        {"page", open, "/", {}, 200},
        {"data", open, "/api/summary", {}, 200},
        {"bad filter", open, "/api/summary?since=yesterday", {}, 400},
        {"unknown path", open, "/nothing-here", {}, 404},
        {"refused host", open, "/", {{"Host", "rebound.example:1"}}, 421},
        {"without token", guarded, "/", {}, 401},
        {"token accepted", guarded, std::string("/?token=") + token, {}, 303},
    };
    for (const row& r : rows) {
        auto answer = r.dashboard.get(r.path, r.headers);
        ASSERT_TRUE(answer) << r.name;
        EXPECT_EQ(answer->status, r.status) << r.name;
        std::string policy = answer->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << r.name << ": " << policy;
        // The bare word covers 'unsafe-inline' and 'unsafe-eval' in any directive of the policy.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << r.name << ": " << policy;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << r.name << ": " << policy;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << r.name;
        EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer") << r.name;
    }
}

TEST(DashboardServer, summary_passes_the_filters_and_refuses_bad_ones) {
    served_dashboard dashboard(std::nullopt);
    // %3Cimg%3E must reach the source decoded to <img> and otherwise unchanged, so that a product
    // whose name holds markup can still be selected.
    auto answer =
        dashboard.get("/api/summary?since=2026-12-01&until=2026-12-24&product=%3Cimg%3E&version=2.1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{\"documents\": 3}");
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
    answer = dashboard.get("/api/summary");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    auto seen = dashboard.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].since, "2026-12-01");
    EXPECT_EQ(seen[0].until, "2026-12-24");
    EXPECT_EQ(seen[0].product, "<img>");
    EXPECT_EQ(seen[0].version, "2.1");
    // A parameter that is not given stays unset and does not become an empty text, which would be
    // a filter of its own.
    EXPECT_FALSE(seen[1].since || seen[1].until || seen[1].product || seen[1].version);

    // The text has the shape of a date, but February has no 30th, so a check of the shape alone
    // would let it through. The error must name the parameter at fault.
    answer = dashboard.get("/api/summary?until=2026-02-30");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find("until"), std::string::npos) << answer->body;
    EXPECT_EQ(dashboard.seen().size(), 2u) << "a refused filter reached the store";
}

TEST(DashboardServer, report_failure_is_an_answer_not_a_crash) {
    served_dashboard dashboard(std::nullopt, true);
    auto answer = dashboard.get("/api/summary");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_NE(answer->body.find("\"error\""), std::string::npos);
    // The page comes from the same server after the failed report, so the failure stays with the
    // one request.
    EXPECT_EQ(dashboard.get("/")->status, 200);
}

TEST(DashboardServer, refuses_hosts_other_than_its_own) {
    served_dashboard dashboard(std::nullopt);
    std::string port = std::to_string(dashboard.port());
    // The last host begins with the dashboard's own address but is a different name, so a
    // comparison of the beginning alone would accept it.
    const std::pair<std::string, int> rows[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"rebound.example:" + port, 421},
        {"127.0.0.1.rebound.example:" + port, 421},
    };
    // Page, data and script are each tried with every host, so a route that skips the check would
    // show.
    for (const auto& [host, status] : rows)
        for (const char* path : {"/", "/api/summary", "/chart.js"}) {
            auto answer = dashboard.get(path, {{"Host", host}});
            ASSERT_TRUE(answer) << host << path;
            EXPECT_EQ(answer->status, status) << host << path;
        }
}

TEST(DashboardServer, with_a_token_every_path_needs_it) {
    // Unknown paths are in the list as well. They answer 401 without the token and 404 only with
    // it, so a caller without the token cannot tell which paths exist.
    for (const char* path : {"/", "/dashboard.js", "/dashboard.css", "/chart.js", "/api/summary",
                             "/api/summary?since=2026-12-01", "/api/other", "/nothing-here"}) {
        // A dashboard for each path, so that the wrong cookies stay within
        // one address's allowance of wrong tokens.
        served_dashboard dashboard(token);
        struct attempt {
            const char* name;
            httplib::Headers headers;
            int status;
        };
        // The wrong cookie differs from the token in its last character only and the prefix lacks
        // just that one, so the comparison has to reach the end. The last row has the right value
        // under a name that does not count.
        const attempt attempts[] = {
            {"no cookie", {}, 401},
            {"wrong cookie", with_cookie("0123456789abcdef0123456789abcdeX"), 401},
            {"token's prefix", with_cookie("0123456789abcdef0123456789abcde"), 401},
            {"another cookie's name", {{"Cookie", std::string("other=") + token}}, 401},
        };
        for (const attempt& a : attempts) {
            auto answer = dashboard.get(path, a.headers);
            ASSERT_TRUE(answer) << path << ": " << a.name;
            EXPECT_EQ(answer->status, a.status) << path << ": " << a.name;
            EXPECT_EQ(answer->body.find("\"documents\""), std::string::npos) << path << ": " << a.name;
            // A refusal must not set the cookie, or the next request could come in with it.
            EXPECT_TRUE(answer->get_header_value("Set-Cookie").empty()) << path << ": " << a.name;
        }
        EXPECT_TRUE(dashboard.seen().empty()) << "the report was read without the token";
    }

    served_dashboard dashboard(token);
    struct open_row {
        const char* path;
        int status;
    };
    for (const open_row& r :
         {open_row{"/", 200}, open_row{"/api/summary", 200}, open_row{"/nothing-here", 404}}) {
        auto answer = dashboard.get(r.path, with_cookie(token));
        ASSERT_TRUE(answer) << r.path;
        EXPECT_EQ(answer->status, r.status) << r.path;
    }
    // The API's refusal is JSON for the page's script; the page's is a form.
    EXPECT_EQ(dashboard.get("/api/summary")->get_header_value("Content-Type"),
              "application/json; charset=utf-8");
    auto form = dashboard.get("/?version=2.1");
    EXPECT_NE(form->body.find("<form method=\"post\" action=\"/login\">"), std::string::npos) << form->body;
    // The refused address travels in the form, so that logging in can lead back to the filtered
    // view.
    EXPECT_NE(form->body.find("value=\"/?version=2.1\""), std::string::npos) << form->body;
}

TEST(DashboardServer, token_in_the_address_becomes_a_cookie_and_leaves_the_address) {
    served_dashboard dashboard(token);
    auto answer = dashboard.get(std::string("/?since=2026-12-01&token=") + token + "&version=2.1");
    ASSERT_TRUE(answer);
    // 303 makes the browser fetch the new address with GET, so the address it ends up showing has
    // no token. The other parameters are kept, and over plain HTTP the cookie has no Secure.
    EXPECT_EQ(answer->status, 303);
    EXPECT_EQ(answer->get_header_value("Location"), "/?since=2026-12-01&version=2.1");
    EXPECT_EQ(answer->get_header_value("Set-Cookie"),
              std::string("userstat_dashboard=") + token + "; Path=/; HttpOnly; SameSite=Strict");

    answer = dashboard.get(std::string("/?token=") + token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Location"), "/");

    // The server decodes the name before it looks for the token, so the
    // address sent back is built from the decoded names too.
    answer = dashboard.get(std::string("/?%74oken=") + token + "&version=2.1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 303);
    EXPECT_EQ(answer->get_header_value("Location"), "/?version=2.1");

    answer = dashboard.get("/?token=guess&version=2.1");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_TRUE(answer->get_header_value("Set-Cookie").empty());
    // The refused guess is not echoed back into the form.
    EXPECT_EQ(answer->body.find("guess"), std::string::npos) << answer->body;
}

TEST(DashboardServer, the_form_gives_the_token_once_and_returns_to_the_view) {
    served_dashboard dashboard(token);
    struct row {
        const char* name;
        std::string body;
        int status;
        // Empty means that no Location is expected, since get_header_value gives an empty text for
        // a header that is absent.
        const char* location;
    };
    // A next that could lead elsewhere is replaced by / while the login still succeeds. `//host`
    // is an address on another host, browsers read a backslash there like a slash, and a CR LF
    // would begin a header of its own in the answer.
    const row rows[] = {
        {"right token", std::string("token=") + token + "&next=%2F%3Fversion%3D2.1", 303, "/?version=2.1"},
        {"no next", std::string("token=") + token, 303, "/"},
        {"next leaves the server", std::string("token=") + token + "&next=%2F%2Fevil.example%2F", 303, "/"},
        {"next through a backslash", std::string("token=") + token + "&next=%2F%5Cevil.example", 303, "/"},
        {"next as a full address", std::string("token=") + token + "&next=http%3A%2F%2Fevil.example", 303,
         "/"},
        {"next with a line end", std::string("token=") + token + "&next=%2F%0D%0ASet-Cookie%3A%20x%3D1", 303,
         "/"},
        {"wrong token", "token=guess&next=%2F", 401, ""},
        {"no token", "next=%2F", 401, ""},
    };
    for (const row& r : rows) {
        auto answer = dashboard.post_form("/login", r.body);
        ASSERT_TRUE(answer) << r.name;
        EXPECT_EQ(answer->status, r.status) << r.name;
        EXPECT_EQ(answer->get_header_value("Location"), r.location) << r.name;
        // The cookie comes with the 303 and with no other answer, so it also shows that the token
        // was accepted.
        EXPECT_EQ(answer->get_header_value("Set-Cookie").empty(), r.status != 303) << r.name;
    }
}

TEST(DashboardServer, wrong_tokens_beyond_the_budget_are_answered_429_at_once) {
    served_dashboard dashboard(token);
    // Three times the allowance leaves some guesses refused even if a slow run spreads them over
    // two seconds' allowances.
    const int guesses = 3 * token_failure_budget::failures_per_second;
    std::map<int, int> statuses;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < guesses; ++i) {
        // Odd guesses go in the address and even ones through the form, so the exact split below
        // holds only if both ways draw on the same allowance.
        auto answer = i % 2 ? dashboard.get("/?token=guess" + std::to_string(i))
                            : dashboard.post_form("/login", "token=guess" + std::to_string(i));
        ASSERT_TRUE(answer) << i;
        ++statuses[answer->status];
    }
    // The right token, in the same second, gets no hearing either.
    auto right = dashboard.get(std::string("/?token=") + token);
    // Measured after the right token's request, so `seconds < 1` vouches for that request as well
    // as for the guesses.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(right);
    EXPECT_EQ(statuses[401] + statuses[429], guesses);
    // The allowance is per second: the exact split holds when the guesses
    // took less than one, as they do on any machine that is not overloaded.
    if (seconds < 1) {
        EXPECT_EQ(statuses[401], token_failure_budget::failures_per_second);
        EXPECT_EQ(right->status, 429);
        EXPECT_EQ(right->get_header_value("Retry-After"), "1");
    }
    EXPECT_GT(statuses[429], 0);
    EXPECT_LT(seconds, 5) << "a refusal is answered at once, without a wait in the server";
    // Slightly more than the one second an allowance lasts, so the next request meets a fresh one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(dashboard.get(std::string("/?token=") + token)->status, 303) << "a second later it is heard";
}

TEST(DashboardServer, a_next_path_cannot_break_out_of_the_form) {
    served_dashboard dashboard(token);
    // Decoded, the path is `/"><script>`. The refused address is put into the form's value
    // attribute, where a raw quote would end the attribute and let the rest become markup.
    auto answer = dashboard.get("/%22%3E%3Cscript%3E?x=%22%3E%3Cscript%3Ealert(1)%3C/script%3E");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body.find("<script"), std::string::npos) << answer->body;
    answer = dashboard.post_form("/login", "token=guess&next=%2F%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(answer->body.find("<script"), std::string::npos) << answer->body;
    // The text has to come back escaped; leaving next out of the form would pass the check above
    // but fail here.
    EXPECT_NE(answer->body.find("&quot;&gt;&lt;script&gt;"), std::string::npos) << answer->body;
}

TEST(DashboardSettings, refuses_to_start_beyond_loopback_without_a_token) {
    struct row {
        const char* name;
        const char* host;
        std::optional<std::string> token;
        const char* chart;
        // Null means the settings are accepted and the refusal text must be empty.
        const char* refusal_contains;
        // The default lets rows that need no further host names leave this field out.
        std::vector<std::string> hosts = {};
    };
    const row rows[] = {
        {"loopback, no token", "127.0.0.1", std::nullopt, chart_js, nullptr},
        {"IPv6 loopback, no token", "::1", std::nullopt, chart_js, nullptr},
        {"every interface, no token", "0.0.0.0", std::nullopt, chart_js, "--dashboard-token-file"},
        {"a public address, no token", "192.0.2.7", std::nullopt, chart_js, "--dashboard-token-file"},
        {"every interface with a token", "0.0.0.0", token, chart_js, nullptr},
        {"Chart.js missing", "127.0.0.1", std::nullopt, "/nonexistent/chart.min.js", "Chart.js"},
        // Behind a proxy the loopback address is reached from anywhere.
        {"loopback with a proxy's name, no token",
         "127.0.0.1",
         std::nullopt,
         chart_js,
         "--dashboard-host), beyond loopback, so it needs a token",
         {"stats.example.org"}},
        {"loopback with a proxy's name and a token",
         "127.0.0.1",
         token,
         chart_js,
         nullptr,
         {"stats.example.org"}},
        {"loopback with loopback names, no token",
         "127.0.0.1",
         std::nullopt,
         chart_js,
         nullptr,
         {"localhost", "::1", "127.0.0.2"}},
    };
    for (const row& r : rows) {
        dashboard_settings settings;
        settings.listen_host = r.host;
        settings.token = r.token;
        settings.chart_js_path = r.chart;
        settings.allowed_hosts = r.hosts;
        // The settings are only judged here and nothing listens, so the rows can use addresses
        // this machine does not have, such as 192.0.2.7.
        std::string refusal = dashboard_refusal(settings).error;
        if (r.refusal_contains)
            EXPECT_NE(refusal.find(r.refusal_contains), std::string::npos) << r.name << ": " << refusal;
        else
            EXPECT_EQ(refusal, "") << r.name;
    }
}

}  // namespace
}  // namespace userstat_collector
