// The collector's edge against hostile clients, directly and behind the
// guide's nginx: each row's clients come from 127.0.0.2 and stay while
// genuine posts from 127.0.0.1 go in with curl's 5 s limit, as the plug-in
// posts; every genuine post must be stored. The rows' own answers are
// checked where the collector gives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/hostile_crowd.h"
#include "tests/collector/nginx_front.h"
#include "tests/collector/store_answer.h"

using namespace userstat_collector;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<std::string> serve(const std::string& db, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string curl_status(const std::string& arguments) {
    std::string status;
    if (FILE* out = popen(("curl -s -o /dev/null -w '%{http_code}' -m 5 " + arguments).c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, out)) status += buffer;
        pclose(out);
    }
    return status;
}

// Posts `count` distinct documents with curl, each given 5 s, and says how
// many were answered 200 and are in the store.
int genuine_stored(const std::string& url, const std::string& db, const std::string& row, int count,
                   const std::string& curl_options = "") {
    static int serial = 0;
    int stored = 0;
    for (int i = 0; i < count; ++i) {
        std::string body = "{\"genuine\":" + std::to_string(++serial) + "}";
        std::string status = curl_status(curl_options + " --data-binary '" + body + "' " + url);
        auto rows = store_value(open_database(db))
                        ->query("SELECT COUNT(*) FROM documents WHERE id = $1", {blob{sha256_of(body)}});
        if (status == "200" && rows[0][0] && *rows[0][0] == "1")
            ++stored;
        else
            ADD_FAILURE() << row << ": genuine post " << i << " answered " << status;
    }
    return stored;
}

const std::string post_head = "POST /statistics HTTP/1.1\r\nHost: x\r\n";

struct hostile_row {
    const char* what;
    int clients;
    std::string opening, trickle;
    // What the collector itself sends each client first; empty: nothing,
    // it only closes them.
    std::string answer;
    int answers = 1;  // how many answers each client gets
};

std::vector<hostile_row> hostile_rows() {
    std::string two_million_headers;
    two_million_headers.reserve(20 * 1000 * 1000);
    for (int i = 0; i < 2000000; ++i) two_million_headers += "a: 12345\r\n";
    const std::string one_post = post_head + "Content-Length: 2\r\n\r\n{}";
    return {
        {"idle connections", 300, "", "", ""},
        {"header tricklers", 150, "POST /statistics HTTP/1.1\r\n", "X-Slow: " + std::string(100, 'z'),
         "HTTP/1.1 408"},
        {"slow body", 100, post_head + "Content-Length: 1000\r\n\r\n", std::string(1000, '7'),
         "HTTP/1.1 408"},
        {"huge declared length", 20, post_head + "Content-Length: 5000000\r\n\r\n", "", "HTTP/1.1 413"},
        {"2,000,000 headers", 4, post_head + two_million_headers + "\r\n", "", "HTTP/1.1 431"},
        {"two lengths", 5, post_head + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}", "",
         "HTTP/1.1 400"},
        {"a signed length", 5, post_head + "Content-Length: +7\r\n\r\n{\"a\":1}", "", "HTTP/1.1 400"},
        {"a length and chunks", 5,
         post_head + "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "",
         "HTTP/1.1 400"},
        {"a percent-encoded coding", 5,
         post_head + "Transfer-Encoding: %63hunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "", "HTTP/1.1 400"},
        {"identity, chunked", 5,
         post_head + "Transfer-Encoding: identity, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "", "HTTP/1.1 400"},
        {"a bad chunk size", 5, post_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", "",
         "HTTP/1.1 400"},
        {"a Host with a NUL", 5,
         "POST /statistics HTTP/1.1\r\nHost: a" + std::string(1, '\0') + "b\r\nContent-Length: 2\r\n\r\n{}",
         "", "HTTP/1.1 400"},
        {"no Host", 5, "POST /statistics HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "", "HTTP/1.1 400"},
        {"pipelined posts", 5, one_post + one_post + one_post, "", "HTTP/1.1 200", 3},
    };
}

std::size_t peak_memory_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(HostileHttp, genuine_posts_are_stored_beside_each_hostile_row) {
    raise_own_descriptor_limit();
    std::string db = new_store("sqlite");
    collector_process collector(serve(db, {"--request-timeout", "3", "--idle-timeout", "2"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
    ASSERT_EQ(genuine_stored(url, db, "before", 1), 1);
    for (const auto& row : hostile_rows()) {
        SCOPED_TRACE(row.what);
        hostile_crowd crowd(collector.port(), row.clients, row.opening, row.trickle);
        EXPECT_EQ(crowd.connected(), row.clients);
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(genuine_stored(url, db, row.what, 5), 5);
        // Every hostile client is answered as the row says and closed,
        // within the deadlines and the linger after an answer.
        EXPECT_TRUE(crowd.wait_closed(row.clients, seconds(20)));
        for (const auto& answer : crowd.answers()) {
            if (row.answer.empty())
                EXPECT_EQ(answer, "");
            else
                EXPECT_EQ(count_of(answer, row.answer), row.answers) << answer.substr(0, 200);
        }
    }
    // Four 20 MB headers were read no further than the header limit.
    EXPECT_LT(peak_memory_kib(collector.pid()), 300u * 1024);
}

TEST(HostileHttp, genuine_posts_are_stored_beside_each_hostile_row_behind_the_guides_nginx) {
    if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
    raise_own_descriptor_limit();
    std::string db = new_store("sqlite");
    // The collector's own idle time, which the guide's nginx must undercut.
    collector_process collector(serve(db, {"--request-timeout", "3"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    nginx_front nginx(collector.port());
    ASSERT_GT(nginx.port(), 0) << nginx.error_log();
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/statistics";
    ASSERT_EQ(genuine_stored(url, db, "before", 1), 1);
    for (const auto& row : hostile_rows()) {
        SCOPED_TRACE(row.what);
        hostile_crowd crowd(nginx.port(), row.clients, row.opening, row.trickle);
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(genuine_stored(url, db, row.what, 5), 5) << collector.log();
    }
}

// The guide's upstream keeps an idle connection to the collector for less
// time than the collector keeps it, so that nginx never sends a request on
// a connection the collector is closing (a 502 for that post).
TEST(HostileHttp, the_guides_nginx_drops_idle_upstream_connections_before_the_collector_does) {
    std::smatch found;
    std::string config = guide_nginx_config();
    ASSERT_TRUE(std::regex_search(config, found, std::regex("upstream[^}]*keepalive_timeout ([0-9]+)s;")))
        << config;
    int nginx_seconds = std::stoi(found[1]);
    std::smatch idle;
    FILE* out = popen((collector_program() + " --help").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    pclose(out);
    ASSERT_TRUE(std::regex_search(text, idle, std::regex("--idle-timeout SEC[^(]*\\(([0-9]+)\\)"))) << text;
    EXPECT_LT(nginx_seconds, std::stoi(idle[1]));
}

TEST(HostileHttp,
     too_many_connections_close_the_oldest_idle_and_one_address_is_limited_unless_it_is_the_proxy) {
    raise_own_descriptor_limit();
    std::string db = new_store("sqlite");
    collector_process collector(serve(db, {"--max-connections", "200", "--max-connections-per-address", "50",
                                           "--trusted-proxy", "127.0.0.3"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
    ASSERT_EQ(genuine_stored(url, db, "before", 1), 1);

    // One address beyond its share: the connections past 50 are closed at once.
    hostile_crowd greedy(collector.port(), 80, "");
    ASSERT_EQ(greedy.connected(), 80);
    EXPECT_TRUE(greedy.wait_closed(30, seconds(10)));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(greedy.closed(), 30);  // its first 50 stay
    EXPECT_EQ(genuine_stored(url, db, "per address", 3), 3);

    // The trusted proxy may hold more than 50, up to the whole limit; the
    // oldest idle ones then make room for a genuine client.
    hostile_crowd proxy(collector.port(), 190, "", "", milliseconds(500), "127.0.0.3");
    std::this_thread::sleep_for(milliseconds(500));
    hostile_crowd proxy_posts(collector.port(), 1, post_head + "Content-Length: 2\r\n\r\n{}", "",
                              milliseconds(500), "127.0.0.3");
    EXPECT_EQ(genuine_stored(url, db, "connection limit", 5), 5);
    EXPECT_FALSE(proxy_posts.wait_closed(1, seconds(2)));
    EXPECT_EQ(proxy_posts.answers()[0].substr(0, 12), "HTTP/1.1 200");
}

TEST(HostileHttp, at_the_descriptor_limit_accepting_backs_off_and_recovers) {
    raise_own_descriptor_limit();
    std::string db = new_store("sqlite");
    collector_process collector(
        serve(db, {"--max-connections-per-address", "1000", "--request-timeout", "20"}),
        {"prlimit", "--nofile=128:128"});
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
    ASSERT_EQ(genuine_stored(url, db, "before", 1), 1);  // the store is open
    {
        hostile_crowd tricklers(collector.port(), 300, "POST /statistics HTTP/1.1\r\n",
                                std::string(200, 'z'));
        std::this_thread::sleep_for(milliseconds(500));
        EXPECT_EQ(genuine_stored(url, db, "at the descriptor limit", 5), 5);
    }
    EXPECT_EQ(genuine_stored(url, db, "after the descriptor limit", 3), 3);
    EXPECT_NE(collector.log().find("out of file descriptors"), std::string::npos);
}

// Many bodies trickled at once: the deadline falls on some while a piece
// they sent is already read, and those must end at it like the others
// rather than be read to their end and stored.
TEST(HostileHttp, every_trickled_body_of_a_crowd_is_cut_at_the_deadline) {
    raise_own_descriptor_limit();
    std::string db = new_store("sqlite");
    collector_process collector(
        serve(db, {"--max-connections-per-address", "1000", "--request-timeout", "1"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    {
        // 100 bytes at 20 ms take 2 s, twice the deadline.
        hostile_crowd tricklers(collector.port(), 200, post_head + "Content-Length: 100\r\n\r\n",
                                std::string(100, '7'), milliseconds(20));
        ASSERT_EQ(tricklers.connected(), 200);
        EXPECT_TRUE(tricklers.wait_closed(200, seconds(30)));
        int cut = 0;
        for (const std::string& answer : tricklers.answers())
            if (answer.rfind("HTTP/1.1 408", 0) == 0) ++cut;
        EXPECT_EQ(cut, 200);
    }
    EXPECT_EQ(store_value(open_database(db))->query("SELECT COUNT(*) FROM documents")[0][0].value_or(""),
              "0");
}

TEST(HostileHttp, a_stalled_tls_handshake_is_cut_and_https_posts_go_on) {
    std::string cert, key;
    ASSERT_TRUE(make_certificate("hostile-tls", cert, key));
    std::string db = new_store("sqlite");
    collector_process collector(serve(db, {"--tls-cert", cert, "--tls-key", key, "--request-timeout", "2"}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::string url = "https://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
    // Silent connections, and ones that stop inside a ClientHello's record.
    hostile_crowd silent(collector.port(), 50, "");
    hostile_crowd half_hello(collector.port(), 50, std::string("\x16\x03\x01\x02\x00\x01", 6),
                             std::string(50, 'h'));
    EXPECT_EQ(genuine_stored(url, db, "stalled handshakes", 5, "--cacert '" + cert + "'"), 5);
    EXPECT_TRUE(silent.wait_closed(50, seconds(15)));
    EXPECT_TRUE(half_hello.wait_closed(50, seconds(15)));
}

TEST(HostileHttp, the_dashboard_has_the_same_deadlines_before_its_token) {
    std::string token_file = scratch_path("hostile-token");
    const std::string token(40, 't');
    std::ofstream(token_file) << token << "\n";
    std::string db = new_store("sqlite");
    collector_process collector({"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0",
                                 "--dashboard-token-file", token_file, "--request-timeout", "2"});
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    // Ten clients trickling two bytes a second: cut by the deadline, so
    // they never reach the token check's 401.
    hostile_crowd tricklers(collector.dashboard_port(), 10, "GET /api/summary HTTP/1.1\r\n",
                            std::string(100, 'z'));
    std::this_thread::sleep_for(milliseconds(300));
    std::string status = curl_status("-H 'Cookie: userstat_dashboard=" + token + "' http://127.0.0.1:" +
                                     std::to_string(collector.dashboard_port()) + "/api/summary");
    EXPECT_EQ(status, "200");
    EXPECT_TRUE(tricklers.wait_closed(10, seconds(15)));
    for (const auto& answer : tricklers.answers()) EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 408");
}

}  // namespace
