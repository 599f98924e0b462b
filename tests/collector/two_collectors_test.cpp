// Two collectors on one PostgreSQL behind the guide's nginx block for
// several collectors, under load from many clients, one collector killed
// with SIGKILL: nginx passes the posts the dead one held on to the other.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/nginx_front.h"
#include "tests/collector/postgres_instance.h"

using namespace userstat_collector;

namespace {

using moment = std::chrono::steady_clock::time_point;

struct request {
    std::string body;
    moment start, end;
    int status = -1;
};

// A distinct plug-in document for post `i` of client `c`; machine codes and
// outcomes repeat across documents, so that the counts have something to add.
std::string body_of(int c, int i) {
    static const char* const outcomes[] = {"success", "fail", "cancel"};
    installation run;
    run.timestamp = std::time(nullptr);  // counts on its own day, wherever the test runs
    const int n = c * 100000 + i;
    run.values["machine_code"] =
        std::string("M") + static_cast<char>('A' + n % 26) + static_cast<char>('A' + n / 26 % 3) + "Q";
    run.values["install_status"] = outcomes[n % 3];
    run.values["install_time"] = std::to_string(30 + n % 600);
    run.values["units_retcodes"] = "kcc:0,run:" + std::to_string(c) + "-" + std::to_string(i);
    return document_of(run);
}

// Clients that post distinct documents one after another, each on its own
// kept-alive connection, as wrk does, until stopped; each request is kept
// with the times it was sent and answered.
class load {
  public:
    load(int port, int clients) : requests_(clients) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(60, 0);
                for (int i = 0; !stop_; ++i) {
                    request r;
                    r.body = body_of(c, i);
                    r.start = std::chrono::steady_clock::now();
                    auto res = client.Post("/statistics", r.body, "application/x-www-form-urlencoded");
                    r.end = std::chrono::steady_clock::now();
                    r.status = res ? res->status : -1;
                    ++(r.status == 200 ? answered_200_ : other_);
                    requests_[c].push_back(std::move(r));  // this thread's own list
                }
            });
    }
    ~load() { stop(); }

    // Waits until `more` further posts were answered 200 (at most 60 s).
    bool wait_for_more(long long more) {
        const long long target = answered_200_ + more;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answered_200_ < target) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Every request of every client; only once stopped.
    std::vector<request> stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
        std::vector<request> all;
        for (auto& list : requests_) all.insert(all.end(), list.begin(), list.end());
        return all;
    }
    long long other() const { return other_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> answered_200_{0}, other_{0};
    std::vector<std::vector<request>> requests_;
    std::vector<std::thread> threads_;
};

struct stored_row {
    long long posts = 0, first_received = 0, last_received = 0;
};

std::map<std::string, stored_row> stored_documents(database& db) {
    std::map<std::string, stored_row> rows;
    for (const auto& row : db.query("SELECT body, posts, first_received, last_received FROM documents")) {
        stored_row& r = rows[*row[0]];
        r.posts += std::stoll(*row[1]);  // a body stored twice would add up here
        r.first_received = std::stoll(*row[2]);
        r.last_received = std::stoll(*row[3]);
    }
    return rows;
}

// Claim: Two collectors on one PostgreSQL behind nginx lose no answered post when one is killed.
TEST(TwoCollectors, killing_one_under_load_loses_no_answered_post_and_stores_none_twice) {
    if (!postgres_instance::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
    const std::string marker = "proxy_next_upstream error timeout non_idempotent;";
    ASSERT_FALSE(guide_nginx_block(marker).empty()) << "no block for several collectors in the guide";

    const std::string db = new_store("postgresql");
    collector_process survivor(loopback_arguments(db));
    ASSERT_GT(survivor.port(), 0) << survivor.log();
    collector_process killed(loopback_arguments(db));
    ASSERT_GT(killed.port(), 0) << killed.log();
    nginx_front nginx([&](int port) {
        std::string block = guide_nginx_block(marker);
        replace_once(block, "server 10.0.0.11:8080;",
                     "server 127.0.0.1:" + std::to_string(survivor.port()) + ";");
        replace_once(block, "server 10.0.0.12:8080;",
                     "server 127.0.0.1:" + std::to_string(killed.port()) + ";");
        return without_tls(block, port);
    });
    ASSERT_GT(nginx.port(), 0) << nginx.error_log();

    const int clients = 8;
    load posts(nginx.port(), clients);
    ASSERT_TRUE(posts.wait_for_more(400)) << nginx.error_log();
    const moment before_kill = std::chrono::steady_clock::now();
    killed.signal(SIGKILL);
    const moment after_kill = std::chrono::steady_clock::now();
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    const bool went_on = posts.wait_for_more(400);
    const std::vector<request> requests = posts.stop();
    ASSERT_TRUE(went_on) << nginx.error_log();
    survivor.signal(SIGTERM);
    EXPECT_EQ(survivor.wait(), 0) << survivor.log();

    // One collector lived all along: nginx answered every post with its 200.
    std::set<std::string> answered, in_flight_at_kill;
    for (const request& r : requests) {
        EXPECT_EQ(r.status, 200) << nginx.error_log();
        if (r.status == 200) answered.insert(r.body);
        if (r.start <= after_kill && r.end >= before_kill) in_flight_at_kill.insert(r.body);
    }
    ASSERT_EQ(answered.size(), requests.size()) << "the load posted a body twice";
    // The kill fell between two readings of the clock: any post in flight at
    // some moment between them may have lost its answer, though at that one
    // moment each client had at most one in flight.
    ASSERT_GT(in_flight_at_kill.size(), 0u);

    // Each answered post is one document; a post more only where a commit's
    // answer was lost with the collector, which was in flight at the kill.
    auto store = store_value(open_database(db, store_open::read_only));
    const auto stored = stored_documents(*store);
    EXPECT_EQ(store->query("SELECT COUNT(*) FROM documents")[0][0], std::to_string(answered.size()));
    std::size_t repeats = 0;
    for (const std::string& body : answered) {
        auto found = stored.find(body);
        if (found == stored.end()) {
            ADD_FAILURE() << "answered 200 but not stored: " << body.substr(0, 200);
            continue;
        }
        if (found->second.posts == 1) continue;
        ++repeats;
        EXPECT_EQ(found->second.posts, 2) << body.substr(0, 200);
        EXPECT_EQ(in_flight_at_kill.count(body), 1u) << "a repeat of a post not in flight at the kill";
    }
    EXPECT_EQ(stored.size(), answered.size()) << "stored but never answered 200";
    EXPECT_LE(repeats, static_cast<std::size_t>(clients));
    std::cout << requests.size() << " posts answered 200, " << in_flight_at_kill.size()
              << " in flight at the kill, " << repeats << " stored as one repeat\n";

    // The counts are those of these documents and posts written one by one
    // into a store of their own.
    auto expected = store_value(open_database(new_store("postgresql")));
    for (const auto& [body, row] : stored) {
        if (!answered.count(body)) continue;
        prepared_document first = prepare_document(body, row.first_received, shipped_layout());
        store_value(write_group(*expected, {&first}));
        for (long long p = 1; p < row.posts; ++p) {
            prepared_document again = prepare_document(body, row.last_received, shipped_layout());
            store_value(write_group(*expected, {&again}));
        }
    }
    store_value(count_all(*expected));  // written without a follower, all of it is tail
    EXPECT_EQ(summary_text(summarise(*store, {})), summary_text(summarise(*expected, {})));
}

}  // namespace
