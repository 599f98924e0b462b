// The Host check, the token comparison, the cookie and the token file.
#include "collector/dashboard/access_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace userstat_collector {
namespace {

dashboard_settings listening_on(const std::string& host, std::vector<std::string> names = {}) {
    dashboard_settings settings;
    settings.listen_host = host;
    settings.listen_port = 8081;
    settings.allowed_hosts = std::move(names);
    return settings;
}

TEST(HostHeader, OnlyTheOwnAddressLocalhostOnLoopbackAndConfiguredNames) {
    struct row {
        const char* name;
        const char* listen;
        std::vector<std::string> names;
        const char* host;
        bool allowed;
    };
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

TEST(LoopbackAddress, TheWholeLoopbackNetOnly) {
    const std::pair<const char*, bool> rows[] = {
        {"127.0.0.1", true}, {"127.1.2.3", true},  {"::1", true},      {"[::1]", true},
        {"localhost", true}, {"0.0.0.0", false},   {"::", false},      {"128.0.0.1", false},
        {"10.0.0.1", false}, {"192.0.2.7", false}, {"example", false}, {"", false},
    };
    for (const auto& [host, loopback] : rows) EXPECT_EQ(is_loopback_address(host), loopback) << host;
}

TEST(Token, MatchesOnlyTheWholeToken) {
    EXPECT_TRUE(token_matches("s3cret-token", "s3cret-token"));
    EXPECT_FALSE(token_matches("s3cret-toke", "s3cret-token"));
    EXPECT_FALSE(token_matches("s3cret-token-and-more", "s3cret-token"));
    EXPECT_FALSE(token_matches("S3cret-token", "s3cret-token"));
    EXPECT_FALSE(token_matches("", "s3cret-token"));
    // An empty expected token would let an empty guess in.
    EXPECT_FALSE(token_matches("", ""));
}

TEST(Token, CookieKeepsItForTheSessionAwayFromScripts) {
    EXPECT_EQ(token_cookie("abc", false), "userstat_dashboard=abc; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_EQ(token_cookie("abc", true), "userstat_dashboard=abc; Path=/; HttpOnly; SameSite=Strict; Secure");
}

TEST(Token, CookieValueIsFoundAmongOthers) {
    struct row {
        const char* header;
        std::optional<std::string> value;
    };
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

TEST(Token, FileGivesItsFirstLineOrSaysWhyNot) {
    struct row {
        const char* name;
        const char* content;
        const char* token;
    };
    const row rows[] = {
        {"line with its end", "0123abcd\n", "0123abcd"},
        {"CRLF and blanks", "  0123abcd \r\nsecond line\n", "0123abcd"},
        {"no line end", "0123abcd", "0123abcd"},
        {"empty file", "", ""},
        {"blank first line", "   \nabc\n", ""},
        {"semicolon would end the cookie", "abc;def\n", ""},
        {"inner blank", "abc def\n", ""},
        {"non-ASCII", "abc\xc3\xa9\n", ""},
    };
    std::string path = testing::TempDir() + "dashboard_token";
    for (const row& r : rows) {
        std::ofstream(path, std::ios::binary) << r.content;
        std::string why;
        EXPECT_EQ(read_token_file(path, why), r.token) << r.name;
        EXPECT_EQ(why.empty(), *r.token != '\0') << r.name << ": " << why;
    }
    std::remove(path.c_str());
    std::string why;
    EXPECT_EQ(read_token_file(path, why), "");
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;
}

}  // namespace
}  // namespace userstat_collector
