// The real collector's follower: what a killed collector left uncounted is
// counted when it starts again, and a SIGTERM under load ends with nothing
// left uncounted.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/collector_requests.h"

using namespace userstat_collector;

namespace {

std::string run_of(int i) {
    installation run;
    run.values["install_time"] = std::to_string(30 + i);
    run.values["machine_code"] = "M" + std::to_string(i % 9) + "QQ";
    return document_of(run);
}

std::string scalar(database& db, const std::string& sql) { return db.query(sql)[0][0].value_or(""); }

// The count tables agree with the documents: one count each, every post
// beyond the first a duplicate, none left uncounted.
void expect_counted(const std::string& where) {
    auto db = store_value(open_database(where, store_open::read_only));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM documents WHERE counted_posts < posts"), "0");
    EXPECT_EQ(scalar(*db, "SELECT SUM(n) FROM agg WHERE dim = 'documents'"),
              scalar(*db, "SELECT COUNT(*) FROM documents"));
    EXPECT_EQ(scalar(*db, "SELECT COALESCE(SUM(n), 0) FROM agg WHERE dim = 'duplicates'"),
              scalar(*db, "SELECT SUM(posts) - COUNT(*) FROM documents"));
}

class FollowerProcess : public ::testing::TestWithParam<std::string> {};

// Claim: Documents committed but not counted when a collector died are counted once when it starts again.
TEST_P(FollowerProcess, a_collector_counts_at_start_what_a_killed_one_left_uncounted) {
    const std::string where = new_store(GetParam());
    if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    {
        // As a collector killed between its commits and their counting
        // leaves the store: documents and repeats, none of them counted.
        auto db = store_value(open_database(where));
        std::vector<prepared_document> documents;
        for (int i = 0; i < 40; ++i)
            documents.push_back(prepare_document(run_of(i), 1798761600, shipped_layout()));
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        store_value(write_group(*db, group));
        store_value(write_group(*db, {group.begin(), group.begin() + 5}));
    }
    const nlohmann::json before = store_value(summary_of_store(where, {}));
    EXPECT_EQ(before["uncounted"], 40);
    collector_process collector(loopback_server(where));
    ASSERT_GT(collector.port(), 0) << collector.log();
    EXPECT_NE(collector.log().find("counted 40 documents left uncounted"), std::string::npos)
        << collector.log();
    expect_counted(where);
    nlohmann::json after = store_value(summary_of_store(where, {}));
    EXPECT_EQ(after["uncounted"], 0);
    after["uncounted"] = 40;
    EXPECT_EQ(after, before);
    EXPECT_EQ(after["duplicates"], 5);
}

// Claim: A collector stopped with SIGTERM under load counts everything it stored before it ends.
TEST_P(FollowerProcess, sigterm_under_load_leaves_nothing_uncounted) {
    const std::string where = new_store(GetParam());
    if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    collector_process collector(loopback_server(where));
    ASSERT_GT(collector.port(), 0) << collector.log();
    std::atomic<int> stored{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 200; ++i) {
                // A repeat now and then, of this client's own earlier post.
                const int n = i % 10 == 9 ? c * 1000 + i - 9 : c * 1000 + i;
                if (post_body(collector.port(), run_of(n)) != 200) return;
                ++stored;
            }
        });
    while (stored < 300) std::this_thread::yield();
    collector.signal(SIGTERM);
    for (auto& client : clients) client.join();
    EXPECT_EQ(collector.wait(), 0) << collector.log();
    EXPECT_GE(stored, 300);
    expect_counted(where);
}

INSTANTIATE_TEST_SUITE_P(Engines, FollowerProcess, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
