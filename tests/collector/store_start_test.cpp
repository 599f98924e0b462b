// The store as the real collector meets it at start: a PostgreSQL server
// still down is waited for while both addresses answer 503, a store that
// cannot be waited for stops the start with its reason, and a new SQLite
// store is its owner's alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/collector_requests.h"
#include "tests/collector/postgres_instance.h"

using namespace userstat_collector;

namespace {

// Waits for `text` in the collector's log; false after `seconds`.
bool log_shows(collector_process& collector, const std::string& text, int seconds) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (collector.log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++count;
    return count;
}

// Claim: At start the collector waits for a PostgreSQL that is down, answering 503, and refuses a store it
// cannot wait for, with its reason.
TEST(StoreAtStart, postgresql_down_is_waited_for_with_503_and_used_once_up_without_a_restart) {
    postgres_instance* postgres = shared_postgres();
    if (!postgres) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    std::string db = postgres->new_database();
    postgres->stop();
    struct started_again {
        postgres_instance* server;
        bool done = false;
        void now() {
            if (!done) server->start();
            done = true;
        }
        ~started_again() { now(); }
    } restart{postgres};

    collector_process collector(loopback_server(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    ASSERT_TRUE(log_shows(collector, "store still unavailable on attempt 2", 10)) << collector.log();
    std::string log = collector.log();
    EXPECT_NE(log.find("store unavailable at start: cannot connect to PostgreSQL"), std::string::npos) << log;
    EXPECT_NE(log.find("trying again in 1 s"), std::string::npos) << log;
    EXPECT_NE(log.find("on attempt 2: cannot connect to PostgreSQL"), std::string::npos) << log;
    EXPECT_NE(log.find("trying again in 2 s"), std::string::npos) << log;

    httplib::Client ingest("127.0.0.1", collector.port());
    auto refused = ingest.Post("/statistics", document_of({}), "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused) << collector.log();
    EXPECT_EQ(refused->status, 503);
    // Until the next attempt (at most 2 s away now), and one more second.
    int retry_after = std::atoi(refused->get_header_value("Retry-After").c_str());
    EXPECT_GE(retry_after, 1) << refused->get_header_value("Retry-After");
    EXPECT_LE(retry_after, 3);
    httplib::Client dashboard("127.0.0.1", collector.dashboard_port());
    auto summary = dashboard.Get("/api/summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 503) << summary->body;
    EXPECT_FALSE(summary->get_header_value("Retry-After").empty());
    // The counts need no store: an operator sees the attempts meanwhile.
    auto counts = dashboard.Get("/metrics");
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->status, 200);
    EXPECT_EQ(counts->body.find("userstat_collector_store_errors_total{kind=\"unavailable\"} 0\n"),
              std::string::npos)
        << counts->body;

    restart.now();
    int status = 0;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while ((status = post_body(collector.port(), document_of({}))) == 503 &&
           std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(status, 200) << collector.log();
    EXPECT_EQ(store_value(open_database(db))->query("SELECT COUNT(*) FROM documents")[0][0], "1");
    summary = dashboard.Get("/api/summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->status, 200) << summary->body;
    log = collector.log();
    EXPECT_EQ(occurrences(log, "store reached on attempt "), 1u) << log;
    // A line per attempt: the first at start, then one per failed retry.
    EXPECT_GE(occurrences(log, "store still unavailable on attempt "), 1u) << log;
}

// Claim: At start the collector waits for a PostgreSQL that is down, answering 503, and refuses a store it
// cannot wait for, with its reason.
TEST(StoreAtStart, a_store_that_cannot_be_waited_for_stops_the_start_with_its_reason) {
    struct start_case {
        const char* what;
        std::vector<std::string> arguments;
        const char* reason;
    };
    std::vector<start_case> cases = {
        {"an SQLite file in a folder that is not there", loopback_server("/nonexistent-folder/stats.sqlite"),
         "cannot open /nonexistent-folder/stats.sqlite: unable to open database file"},
        // Port 1: nothing listens there in the tests' network.
        {"PostgreSQL down while the settings are checked",
         loopback_server("postgresql://postgres@127.0.0.1:1/stats", {"--check-config"}),
         "cannot connect to PostgreSQL: connection to server at \"127.0.0.1\", port 1 failed"},
    };
    // A PostgreSQL that is up but refuses the store is not waited for as
    // one that is down would be: waiting would change nothing.
    if (postgres_instance* postgres = shared_postgres()) {
        const std::string newer = postgres->new_database();
        store_value(open_database(newer))->execute("UPDATE schema_version SET version = 99");
        cases.push_back({"a PostgreSQL store of a newer collector", loopback_server(newer),
                         "the store was written by a newer collector (schema 99)"});
    }
    for (const auto& c : cases) {
        collector_process collector(c.arguments);
        // One that waited for the store instead would be listening by now.
        if (collector.port() > 0) collector.signal(SIGTERM);
        EXPECT_EQ(collector.port(), -1) << c.what;
        EXPECT_EQ(collector.wait(), 1) << c.what;
        EXPECT_NE(collector.log().find(c.reason), std::string::npos) << c.what << ": " << collector.log();
    }
}

// Claim: A new SQLite store and its WAL and shared-memory files are readable by their owner alone, whatever
// the umask.
TEST(StoreAtStart, a_new_store_and_its_wal_and_shm_are_the_owners_alone_whatever_the_umask) {
    const struct {
        const char* what;
        int existing_mode;  // 0: no file before the start
        int mode;
    } cases[] = {
        {"a new store", 0, 0600},
        {"an existing store keeps the mode its operator gave it", 0640, 0640},
    };
    for (const auto& c : cases) {
        std::string db = new_store("sqlite");
        if (c.existing_mode) {
            std::ofstream(db).close();
            ASSERT_EQ(chmod(db.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        mode_t was = umask(022);
        collector_process collector(loopback_server(db));
        umask(was);
        ASSERT_GT(collector.port(), 0) << collector.log();
        ASSERT_EQ(post_body(collector.port(), document_of({})), 200) << c.what;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat found {};
            ASSERT_EQ(stat((db + suffix).c_str(), &found), 0) << c.what << ": " << db << suffix;
            EXPECT_EQ(found.st_mode & 0777, static_cast<mode_t>(c.mode))
                << c.what << ": " << db << suffix << " is " << std::oct << (found.st_mode & 0777);
        }
    }
}

}  // namespace
