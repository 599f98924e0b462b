// The Host check, the token comparison, the cookie and the token file.
#include "collector/dashboard/access_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace userstat_collector {
namespace {

// Exercises the dashboard's access rules by direct calls, with no server running. Most checks are
// tables of an input and its expected verdict, with the row's name or input printed on failure.
// They follow a request's path: is the Host one of ours, is the token right, which cookie carries
// it, and what address is left once the token is taken out. The token file is tested with real
// files, while the budget for wrong tokens gets its time as an argument, so its calls must be made
// in the order shown.
dashboard_settings listening_on(const std::string& host, std::vector<std::string> names = {}) {
    dashboard_settings settings;
    settings.listen_host = host;
    settings.listen_port = 8081;
    settings.allowed_hosts = std::move(names);
    return settings;
}

// In DNS rebinding a foreign name is made to resolve to this machine, and the browser still sends
// that name as Host. That is why the name decides here and not the address connected to.
TEST(HostHeader, only_the_own_address_localhost_on_loopback_and_configured_names) {
    struct row {
        const char* name;
        const char* listen;
        std::vector<std::string> names;
        const char* host;
        bool allowed;
    };
    // The name is compared whole, without its port and without regard to case: `evil-localhost`
    // and `localhost.` fail, while port 9999 passes on a listener at 8081. An IPv6 Host needs
    // brackets to set its colons apart from the port's, but the listen setting may come with or
    // without them.
    const row rows[] = {
        {"own address with port", "127.0.0.1", {}, "127.0.0.1:8081", true},
        {"own address on another port", "127.0.0.1", {}, "127.0.0.1:9999", true},
        {"localhost on loopback", "127.0.0.1", {}, "localhost:8081", true},
        {"localhost in capitals", "127.0.0.1", {}, "LocalHost:8081", true},
        {"rebound name", "127.0.0.1", {}, "attacker.example:8081", false},
        {"rebound name without port", "127.0.0.1", {}, "attacker.example", false},
        {"a name that ends like localhost", "127.0.0.1", {}, "evil-localhost:8081", false},
        {"localhost with a trailing dot", "127.0.0.1", {}, "localhost.:8081", false},
        {"empty Host", "127.0.0.1", {}, "", false},
        {"bracketed IPv6 loopback", "::1", {}, "[::1]:8081", true},
        {"IPv6 listen given bracketed", "[::1]", {}, "[::1]:8081", true},
        {"unbracketed IPv6 is no Host", "::1", {}, "::1", false},
        {"unclosed bracket", "::1", {}, "[::1:8081", false},
        {"configured name", "192.0.2.7", {"stats.example.org"}, "stats.example.org", true},
        {"configured name in capitals", "192.0.2.7", {"stats.example.org"}, "STATS.example.org:443", true},
        {"own public address", "192.0.2.7", {"stats.example.org"}, "192.0.2.7:8081", true},
        {"localhost is not a public address's own", "192.0.2.7", {}, "localhost:8081", false},
        {"wildcard listen: the wildcard is no name", "0.0.0.0", {}, "0.0.0.0:8081", false},
        {"wildcard listen: a configured name", "0.0.0.0", {"stats.example.org"}, "stats.example.org", true},
        {"wildcard listen: any other name", "0.0.0.0", {"stats.example.org"}, "other.example.org", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(host_header_allowed(r.host, listening_on(r.listen, r.names)), r.allowed) << r.name;
}

TEST(LoopbackAddress, the_whole_loopback_net_only) {
    const std::pair<const char*, bool> rows[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true},  {"::1", true},      {"[::1]", true},
        {"localhost", true}, {"0.0.0.0", false},   {"::", false},      {"128.0.0.1", false},
        {"10.0.0.1", false}, {"192.0.2.7", false}, {"example", false}, {"", false},
    };
    for (const auto& [host, loopback] : rows) EXPECT_EQ(is_loopback_address(host), loopback) << host;
}

// The near misses are one character short, longer with the right beginning, and different in case,
// so neither a prefix match nor a caseless one would pass.
TEST(Token, matches_only_the_whole_token) {
    EXPECT_TRUE(token_matches("s3cret-token", "s3cret-token"));
    EXPECT_FALSE(token_matches("s3cret-toke", "s3cret-token"));
    EXPECT_FALSE(token_matches("s3cret-token-and-more", "s3cret-token"));
    EXPECT_FALSE(token_matches("S3cret-token", "s3cret-token"));
    EXPECT_FALSE(token_matches("", "s3cret-token"));
    // An empty expected token would let an empty guess in.
    EXPECT_FALSE(token_matches("", ""));
}

// With no Expires or Max-Age the browser drops the cookie when its session ends, and HttpOnly
// hides it from scripts. The second argument adds Secure, with which a browser sends the cookie
// over HTTPS only.
TEST(Token, cookie_keeps_it_for_the_session_away_from_scripts) {
    EXPECT_EQ(token_cookie("abc", false), "userstat_dashboard=abc; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(token_cookie("abc", true), "userstat_dashboard=abc; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(Token, cookie_value_is_found_among_others) {
    struct row {
        const char* header;
        std::optional<std::string> value;
    };
    // The name must match whole and stand at the start of a pair, so a longer name or the same
    // text inside another cookie's value does not count. An empty value is still found, unlike a
    // missing cookie.
    const row rows[] = {
        {"userstat_dashboard=abc", "abc"},
        {"a=1; userstat_dashboard=abc; b=2", "abc"},
        {"a=1;userstat_dashboard=abc", "abc"},
        {"userstat_dashboard=", ""},
        {"userstat_dashboard_old=abc", std::nullopt},
        {"x_userstat_dashboard=abc", std::nullopt},
        {"a=userstat_dashboard=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const row& r : rows) EXPECT_EQ(cookie_value(r.header, "userstat_dashboard"), r.value) << r.header;
}

TEST(Token, file_gives_its_first_line_or_says_why_not) {
    struct row {
        const char* name;
        const char* content;
        // Empty means the file is refused, and the loop then also expects an error text.
        const char* token;
    };
    // 32 characters, the shortest token taken.
#define TOKEN32 "0123456789abcdef0123456789abcdef"
    // Blanks and a CR around the first line are cut and later lines are ignored, so a blank first
    // line is refused even when a good token follows it.
    const row rows[] = {
        {"line with its end", TOKEN32 "\n", TOKEN32},
        {"CRLF and blanks", "  " TOKEN32 " \r\nsecond line\n", TOKEN32},
        {"no line end", TOKEN32, TOKEN32},
        {"64 hex digits", TOKEN32 TOKEN32 "\n", TOKEN32 TOKEN32},
        {"31 characters", "0123456789abcdef0123456789abcde\n", ""},
        {"empty file", "", ""},
        {"blank first line", "   \n" TOKEN32 "\n", ""},
        {"semicolon would end the cookie", "0123456789abcdef;0123456789abcdef\n", ""},
        {"inner blank", "0123456789abcdef 0123456789abcdef\n", ""},
        {"non-ASCII", "0123456789abcdef0123456789abcdef\xc3\xa9\n", ""},
    };
#undef TOKEN32
    std::string path = testing::TempDir() + "dashboard_token";
    for (const row& r : rows) {
        // Opening the stream truncates the file, so no row sees the text of the one before. Binary
        // mode keeps the CRLF as written.
        std::ofstream(path, std::ios::binary) << r.content;
        outcome<std::string> read = read_token_file(path);
        EXPECT_EQ(read.value.value_or(""), r.token) << r.name;
        EXPECT_EQ(read.error.empty(), *r.token != '\0') << r.name << ": " << read.error;
    }
    // Nine characters without the line end, which is the count the message must give.
    std::ofstream(path, std::ios::binary) << "guessable\n";
    outcome<std::string> short_one = read_token_file(path);
    EXPECT_FALSE(short_one);
    EXPECT_NE(short_one.error.find("has 9 characters; it needs at least 32"), std::string::npos)
        << short_one.error;
    std::remove(path.c_str());
    outcome<std::string> missing = read_token_file(path);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error.find("cannot read"), std::string::npos) << missing.error;
}

TEST(TokenFailureBudget, a_few_wrong_tokens_a_second_per_address_then_refusals_counted_in_one_line) {
    using clock = token_failure_budget::clock;
    // All later times are offsets from this one, so the test moves through seconds and intervals
    // without sleeping.
    const clock::time_point start = clock::now();
    token_failure_budget budget(start);
    const int allowed = token_failure_budget::failures_per_second;
    for (int i = 0; i < allowed; ++i) {
        EXPECT_FALSE(budget.exhausted("192.0.2.1", start)) << i;
        // Only this call uses up the allowance; asking exhausted() while some is left costs
        // nothing.
        budget.failed("192.0.2.1", start);
    }
    // Each true answer is also counted as a refusal. This call and the next one make the 2 in the
    // summary line; the false answers after them add nothing.
    EXPECT_TRUE(budget.exhausted("192.0.2.1", start));
    EXPECT_TRUE(budget.exhausted("192.0.2.1", start + std::chrono::milliseconds(900)));
    EXPECT_FALSE(budget.exhausted("192.0.2.2", start)) << "another address has its own allowance";
    EXPECT_FALSE(budget.exhausted("192.0.2.1", start + std::chrono::seconds(1))) << "a new second";

    // The two refusals above, in one line once the interval is over.
    EXPECT_FALSE(budget.due_summary(start + std::chrono::seconds(5)));
    // Fetching the line clears the count, so the call at three intervals finds nothing to report.
    auto line = budget.due_summary(start + token_failure_budget::summary_interval);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("2 requests answered 429 in the last 10 s"), std::string::npos) << *line;
    EXPECT_FALSE(budget.due_summary(start + 3 * token_failure_budget::summary_interval))
        << "nothing refused since";

    // However many addresses guess, the table holds a bounded number; the
    // rest share one allowance.
    const clock::time_point later = start + std::chrono::seconds(100);
    for (std::size_t i = 0; i < token_failure_budget::tracked_addresses + allowed; ++i)
        budget.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), later);
    EXPECT_TRUE(budget.exhausted("203.0.113.9", later));
    EXPECT_FALSE(budget.exhausted("10.0.0.1", later)) << "a tracked address keeps its own count";
}

TEST(AddressWithout, rebuilds_the_address_from_the_decoded_parameters) {
    struct row {
        const char* name;
        std::string path;
        // A multimap is ordered by name, so the rebuilt query is too, whatever order the request
        // had.
        std::multimap<std::string, std::string> params;
        const char* address;
    };
    const row rows[] = {
        {"only the token", "/", {{"token", "x"}}, "/"},
        {"others kept",
         "/",
         {{"since", "2026-12-01"}, {"token", "x"}, {"version", "2.1"}},
         "/?since=2026-12-01&version=2.1"},
        {"values encoded again",
         "/",
         {{"product", "Kova & Co=1 #2"}},
         "/?product=Kova%20%26%20Co%3D1%20%232"},
        {"a name that is not the token but encodes like one", "/", {{"tokens", "x"}}, "/?tokens=x"},
        {"a path that needs encoding", "/a b", {}, "/a%20b"},
    };
    for (const row& r : rows) EXPECT_EQ(address_without(r.path, r.params, "token"), r.address) << r.name;
}

}  // namespace
}  // namespace userstat_collector
