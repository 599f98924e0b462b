// Posts made to hurt the collector, against the real program: bodies whose
// lists, values and nesting would cost memory and count rows far beyond
// their size, many at once; and documents that the store refuses, posted
// beside genuine ones.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector/layout/layout.h"
#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;
using nlohmann::json;

namespace {

constexpr std::size_t hostile_size = 4'000'000;  // under the default 4 MiB limit

// AddressSanitizer's allocator holds freed memory in its quarantine and
// shadows the rest: the collector's peak there says nothing about malloc's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool malloc_measured = false;
#else
constexpr bool malloc_measured = true;
#endif

std::vector<std::string> serve_arguments(const std::string& db) {
    return {"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0"};
}

std::string scalar(const std::string& db, const std::string& sql) {
    auto rows = store_value(open_database(db))->query(sql);
    return rows.empty() || !rows[0][0] ? "NULL" : *rows[0][0];
}

int post(int port, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    client.set_write_timeout(60, 0);
    auto res = client.Post("/statistics", body, "application/json");
    return res ? res->status : -1;
}

// The plug-in's document with the members at the layout's `key` set.
std::string document_with(const std::map<std::string, json>& members, long timestamp = 1798761600) {
    installation run;
    run.timestamp = timestamp;
    json doc = json::parse(document_of(run));
    layout where = shipped_layout();
    for (const auto& [key, value] : members) doc[where.at(key)] = value;
    return doc.dump();
}

// A list as the plug-in sends it, of distinct items, to about `bytes`.
std::string long_list(char separator, std::size_t bytes, const std::string& salt) {
    std::string list;
    for (std::size_t i = 0; list.size() < bytes; ++i)
        list += (i ? std::string(1, separator) : "") + salt + std::to_string(i);
    return list;
}

// An array of empty arrays: three bytes of body for each value built.
json empty_arrays(std::size_t bytes) { return json(std::vector<json>(bytes / 3, json::array())); }

std::size_t status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
    return 0;
}

std::size_t file_size(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? static_cast<std::size_t>(file.tellg()) : 0;
}

// Each kind of hostile body, distinct per `salt`.
std::vector<std::function<std::string(const std::string&)>> hostile_bodies() {
    const std::size_t fill = hostile_size - 3000;
    return {
        [=](const std::string& salt) {
            return document_with(
                {{"install_status", "fail"}, {"visited_dialogs", long_list(',', fill, salt)}});
        },
        [=](const std::string& salt) {
            return document_with({{"installed_products", long_list(';', fill, salt)}});
        },
        [=](const std::string& salt) {
            return document_with({{"product_name", salt}, {"visited_dialogs", empty_arrays(fill)}});
        },
        [=](const std::string& salt) {
            return json({{"salt", salt}, {"noise", empty_arrays(fill)}}).dump();
        },
        [=](const std::string& salt) {
            return document_with({{"product_name", salt + std::string(fill, 'p')}});
        },
    };
}

TEST(HostileBody, many_large_bodies_at_once_stay_within_the_memory_budget_and_add_few_count_rows) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::size_t before_kib = status_kib(collector.pid(), "VmHWM");

    auto kinds = hostile_bodies();
    const int at_once = 24;
    std::vector<std::string> bodies;
    for (int i = 0; i < at_once; ++i)
        bodies.push_back(kinds[i % kinds.size()]("s" + std::to_string(i) + "-"));
    for (const std::string& body : bodies) ASSERT_LT(body.size(), std::size_t{4} << 20);
    std::vector<int> statuses(at_once);
    std::vector<std::thread> posters;
    for (int i = 0; i < at_once; ++i)
        posters.emplace_back([&, i] { statuses[i] = post(collector.port(), bodies[i]); });
    for (auto& poster : posters) poster.join();
    for (int i = 0; i < at_once; ++i) EXPECT_EQ(statuses[i], 200) << "body " << i;

    const std::size_t peak_kib = status_kib(collector.pid(), "VmHWM");
    const std::size_t after_kib = status_kib(collector.pid(), "VmRSS");
    const std::size_t agg_rows = std::stoul(scalar(db, "SELECT COUNT(*) FROM agg"));
    const std::size_t store_bytes = file_size(db) + file_size(db + "-wal");
    std::cout << "peak " << peak_kib / 1024 << " MB (from " << before_kib / 1024 << " MB), resident after "
              << after_kib / 1024 << " MB, agg " << agg_rows << " rows, store " << store_bytes / (1 << 20)
              << " MB for " << at_once << " bodies of " << hostile_size << " bytes\n";
    if (malloc_measured) {
        EXPECT_LT(peak_kib, std::size_t{300} * 1024);
    }
    // Each body adds at most 64 items of each list and a few dozen other rows.
    EXPECT_LT(agg_rows, std::size_t{at_once} * 200);
    // Each body kept whole with its column beside it, in the file and in the
    // WAL not yet copied back: no count rows to speak of.
    EXPECT_LT(store_bytes, at_once * hostile_size * 5);
    EXPECT_EQ(scalar(db, "SELECT MAX(LENGTH(product)) FROM agg"), "256");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), std::to_string(at_once));
}

// Connections that declare a large body and then send none hold shares of
// the budget for large bodies (declared so that six of them take all of it
// but a few kilobytes, and more wait); the plug-in's documents, which have a
// budget of their own, do not wait on them.
TEST(HostileBody, declared_large_bodies_that_never_come_hold_up_no_document) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    std::vector<std::thread> stallers;
    std::atomic<bool> done{false};
    for (int i = 0; i < 8; ++i) {
        stallers.emplace_back([&] {
            httplib::Client client("127.0.0.1", collector.port());
            client.set_read_timeout(60, 0);
            client.set_write_timeout(60, 0);
            // A body provider that gives nothing until the test ends.
            client.Post(
                "/statistics", 4'186'000,
                [&](std::size_t, std::size_t, httplib::DataSink&) {
                    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return false;
                },
                "application/json");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        installation run;
        run.timestamp += i;
        EXPECT_EQ(post(collector.port(), document_of(run)), 200);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    done = true;
    for (auto& staller : stallers) staller.join();
    EXPECT_LT(seconds, 10.0);  // not the 30 s request deadline
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "20");
}

TEST(HostileBody, a_compressed_body_is_refused) {
    std::string db = new_store("sqlite");
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    httplib::Client client("127.0.0.1", collector.port());
    for (const char* coding : {"gzip", "deflate", "identity, gzip", "br"}) {
        auto res = client.Post("/statistics", {{"Content-Encoding", coding}}, "{}", "application/json");
        ASSERT_TRUE(res) << coding;
        EXPECT_EQ(res->status, 415) << coding;
    }
    for (const char* coding : {"identity", "Identity"}) {
        auto res = client.Post("/statistics", {{"Content-Encoding", coding}}, "{}", "application/json");
        ASSERT_TRUE(res) << coding;
        EXPECT_EQ(res->status, 200) << coding;
    }
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), "1");
}

// Documents that the store refuses, posted in a loop together with genuine
// ones so that they share groups: only they fail, and one that jsonb alone
// refuses is stored without its jsonb form.
class PoisonBesideGenuine : public ::testing::TestWithParam<std::string> {};

TEST_P(PoisonBesideGenuine, every_genuine_post_is_stored) {
    std::string db = new_store(GetParam());
    if (db.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    collector_process collector(serve_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    ASSERT_EQ(post(collector.port(), "{}"), 200);  // the schema is there
    refuse_product(*store_value(open_database(db)), "refused");

    enum kind { genuine, refused, tiny_number };
    const kind round_of[] = {genuine, refused, genuine, tiny_number, genuine, genuine};
    const int rounds = 25;
    std::map<kind, std::map<int, int>> answers;  // kind -> status -> how many
    std::mutex answers_mutex;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> posters;
        for (std::size_t i = 0; i < std::size(round_of); ++i) {
            installation run;
            run.timestamp = 1798761600 + round * 100 + static_cast<long>(i);
            if (round_of[i] == refused) run.values["product_name"] = "refused";
            std::string body = document_of(run);
            if (round_of[i] == tiny_number) body = with_tiny_number(body);
            posters.emplace_back([&, body, which = round_of[i]] {
                int status = post(collector.port(), body);
                std::lock_guard<std::mutex> lock(answers_mutex);
                ++answers[which][status];
            });
        }
        for (auto& poster : posters) poster.join();
    }
    EXPECT_EQ(answers[genuine], (std::map<int, int>{{200, 4 * rounds}}));
    EXPECT_EQ(answers[refused], (std::map<int, int>{{500, rounds}}));
    EXPECT_EQ(answers[tiny_number], (std::map<int, int>{{200, rounds}}));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents"), std::to_string(1 + 5 * rounds));
    if (GetParam() == "postgresql") {
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM documents WHERE body_json IS NULL"),
                  std::to_string(rounds));
    }
    std::string log = collector.log();
    EXPECT_NE(log.find("writing it one by one"), std::string::npos) << log;
    EXPECT_NE(log.find("store refused a document"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Engines, PoisonBesideGenuine, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
