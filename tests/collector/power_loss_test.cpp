// A 200 survives the machine losing power right after it: the collector
// runs with the power-loss library preloaded under many concurrent posts, is
// killed, its store is put back to what the disk held at the last syncs, and
// it is started again on what is left.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;

namespace {

// The store's files and the library's journal, in one file system so that
// the library can keep an unlinked file under a hard link.
struct power_loss_store {
    std::string folder = scratch_path("power-loss");
    std::string db = folder + "/stats.sqlite";
    std::string journal = scratch_path("power-loss.journal");

    power_loss_store() { mkdir(folder.c_str(), 0700); }

    // The environment that keeps the store's unsynced changes; each sync
    // takes 2 ms more, a slow disk, so that syncs are running when the kill
    // comes.
    std::vector<std::string> preload() const {
        return {"env", std::string("LD_PRELOAD=") + POWER_LOSS_LIBRARY, "USERSTAT_POWER_LOSS_PREFIX=" + db,
                "USERSTAT_POWER_LOSS_JOURNAL=" + journal, "USERSTAT_POWER_LOSS_SYNC_DELAY_US=2000"};
    }

    // The power goes: the next process that loads the library puts the
    // files back. Returns its line.
    std::string cut() const {
        std::ofstream(journal + ".cut").put('\n');
        std::string said = scratch_path("power-loss.said");
        std::string command;
        for (const std::string& part : preload()) command += "'" + part + "' ";
        command += "true 2>'" + said + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(said);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

std::vector<std::string> serve_arguments(const std::string& db) {
    return {"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"};
}

// Posts from many threads at once, each document its own and each on a new
// connection as installers post, until the collector stops answering.
class posting_crowd {
  public:
    posting_crowd(int port, int threads) {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, port, t] {
                for (int n = 0; !stopping_; ++n) {
                    std::string body = document_for(t, n);
                    httplib::Client client("127.0.0.1", port);
                    client.set_read_timeout(30, 0);
                    auto answer = client.Post("/statistics", body, "application/x-www-form-urlencoded");
                    if (!answer) return;  // the collector is gone
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (answer->status == 200)
                        stored_.push_back(body);
                    else
                        ++refused_;
                }
            });
    }
    ~posting_crowd() { join(); }

    void join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    void stop() { stopping_ = true; }
    std::size_t stored() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stored_.size();
    }
    std::vector<std::string> stored_bodies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stored_;
    }
    int refused() {
        std::lock_guard<std::mutex> lock(mutex_);
        return refused_;
    }

    // Documents that differ in what the counts break down by, so that a
    // count lost or doubled shows in the report.
    static std::string document_for(int thread, int n) {
        static const char* statuses[] = {"success", "failure", "cancel"};
        static const char* languages[] = {"en_US", "de_DE", "ja_JP", "fr_FR"};
        installation run;
        run.values["units_retcodes"] = "t" + std::to_string(thread) + ":" + std::to_string(n);
        run.values["install_status"] = statuses[n % 3];
        run.values["lang"] = languages[(n + thread) % 4];
        run.values["machine_code"] =
            std::string("M") + static_cast<char>('A' + n % 20) + static_cast<char>('A' + thread % 20) + "Q";
        run.values["install_time"] = std::to_string(10 + (n * 37) % 900);
        return document_of(run);
    }

  private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> stored_;
    int refused_ = 0;
};

std::string report_of(const std::string& db) {
    std::string out = scratch_path("power-loss-report.json");
    std::string command =
        "'" + collector_program() + "' report --db '" + db + "' --format json >'" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PowerLoss, every_post_answered_200_outlives_the_loss_once_and_the_counts_agree) {
    power_loss_store store;
    std::vector<std::string> stored;
    {
        collector_process collector(serve_arguments(store.db), store.preload());
        ASSERT_GT(collector.port(), 0) << collector.log();
        posting_crowd crowd(collector.port(), 32);
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (crowd.stored() < 2000 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        collector.signal(SIGKILL);
        crowd.stop();
        crowd.join();
        EXPECT_EQ(collector.wait(), 128 + SIGKILL) << collector.log();
        EXPECT_EQ(crowd.refused(), 0) << collector.log();
        stored = crowd.stored_bodies();
        ASSERT_GE(stored.size(), 2000u) << collector.log();
    }

    std::string said = store.cut();
    EXPECT_NE(said.find("power loss: "), std::string::npos) << said;
    std::cerr << said;

    // What is left opens as a whole store, and the collector takes posts on
    // it again.
    {
        auto db = store_value(open_database(store.db, store_open::existing));
        auto rows = db->query("PRAGMA integrity_check");
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0][0].value_or("NULL"), "ok");
    }
    {
        collector_process again(serve_arguments(store.db));
        ASSERT_GT(again.port(), 0) << again.log();
        httplib::Client client("127.0.0.1", again.port());
        auto answer = client.Post("/statistics", posting_crowd::document_for(1000, 0), "text/plain");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        again.signal(SIGTERM);
        EXPECT_EQ(again.wait(), 0) << again.log();
    }

    auto db = store_value(open_database(store.db, store_open::existing));
    std::size_t missing = 0;
    for (const std::string& body : stored) {
        auto rows = db->query("SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(body)}});
        if (rows.empty() || rows[0][0] != std::optional<std::string>("1")) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << stored.size() << " documents answered 200";

    // The counts kept with the documents equal the counts made anew from
    // them.
    std::string counted_again = scratch_path("power-loss-recounted.sqlite");
    collector_process copy({"copy", "--from", store.db, "--to", counted_again});
    EXPECT_EQ(copy.wait(), 0) << copy.log();
    EXPECT_EQ(report_of(store.db), report_of(counted_again));
}

}  // namespace
