// The real collector taking the signals a service manager and logrotate
// send while posts keep coming: SIGHUP reopens the --log file (or is noted
// and ignored without one) and never ends the process; SIGTERM and SIGINT
// let the requests in flight commit and be answered.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;

namespace {

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

long long stored_documents(const std::string& db) {
    auto rows = store_value(open_database(db))->query("SELECT COUNT(*) FROM documents");
    return std::stoll(*rows[0][0]);
}

// Whether `done` holds within `seconds`, asked every 10 ms.
bool eventually(const std::function<bool()>& done, double seconds = 20) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Clients that post distinct documents one after another, each on its own
// kept-alive connection, until stopped; every answer is counted.
class posting_clients {
  public:
    posting_clients(int port, int clients) {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_read_timeout(30, 0);
                for (int i = 0; !stop_; ++i) {
                    std::string body =
                        "{\"client\":" + std::to_string(c) + ",\"n\":" + std::to_string(i) + "}";
                    auto res = client.Post("/statistics", body, "text/plain");
                    ++(res && res->status == 200 ? answered_200_ : other_);
                }
            });
    }
    ~posting_clients() { stop(); }

    // Waits until `more` further posts were answered 200; false if they
    // were not within 20 s.
    bool wait_for_more(long long more) {
        long long target = answered_200_ + more;
        return eventually([&] { return answered_200_ >= target || other_ > 0; }) && other_ == 0;
    }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    long long answered_200() const { return answered_200_; }
    long long other() const { return other_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> answered_200_{0}, other_{0};
    std::vector<std::thread> threads_;
};

const std::string request_line = " POST /statistics 200 ";

// Claim: SIGHUP never stops the collector and reopens its log file; SIGTERM and SIGINT drain.
TEST(Signals, sighup_reopens_the_log_file_after_a_rename_and_loses_no_request) {
    std::string folder = scratch_path("hup-log");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string log = folder + "/collector.log";
    const std::string db = new_store("sqlite");
    collector_process collector(loopback_arguments(db, {"--log", log}));
    ASSERT_GT(collector.port(), 0) << collector.log();
    struct stat made {};
    ASSERT_EQ(stat(log.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0027, 0u) << std::oct << made.st_mode;  // 0640 or tighter

    posting_clients clients(collector.port(), 4);
    ASSERT_TRUE(clients.wait_for_more(50));
    const int rotations = 3;
    for (int r = 1; r <= rotations; ++r) {
        // As logrotate does it: rename, then SIGHUP from postrotate.
        const std::string rotated = log + "." + std::to_string(r);
        ASSERT_EQ(std::rename(log.c_str(), rotated.c_str()), 0);
        collector.signal(SIGHUP);
        ASSERT_TRUE(eventually([&] {
            return file_text(log).find("reopened the log file") != std::string::npos;
        })) << "rotation "
            << r << ": " << collector.log();
        ASSERT_TRUE(clients.wait_for_more(50)) << "rotation " << r << ": " << collector.log();
        EXPECT_GT(count_of(file_text(log), request_line), 0u) << "rotation " << r;
    }
    clients.stop();
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0) << collector.log();

    EXPECT_EQ(clients.other(), 0);
    EXPECT_EQ(stored_documents(db), clients.answered_200());
    // Every request answered has its line in one of the files, and the
    // lines went to the files only.
    std::size_t lines = count_of(file_text(log), request_line);
    for (int r = 1; r <= rotations; ++r) {
        std::string rotated = file_text(log + "." + std::to_string(r));
        EXPECT_GT(count_of(rotated, request_line), 0u) << "rotation " << r;
        lines += count_of(rotated, request_line);
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(clients.answered_200()));
    EXPECT_NE(file_text(log).find("info stopped"), std::string::npos) << file_text(log);
    EXPECT_EQ(collector.log().find(request_line), std::string::npos) << collector.log();
    EXPECT_NE(collector.log().find("listening on"), std::string::npos) << collector.log();
}

// Claim: SIGHUP never stops the collector and reopens its log file; SIGTERM and SIGINT drain.
TEST(Signals, sighup_without_a_log_file_is_noted_and_ignored) {
    const std::string db = new_store("sqlite");
    collector_process collector(loopback_arguments(db));
    ASSERT_GT(collector.port(), 0) << collector.log();
    posting_clients clients(collector.port(), 4);
    ASSERT_TRUE(clients.wait_for_more(50));
    for (int i = 0; i < 3; ++i) {
        collector.signal(SIGHUP);
        ASSERT_TRUE(clients.wait_for_more(50)) << "after SIGHUP " << i + 1 << ": " << collector.log();
    }
    clients.stop();
    EXPECT_TRUE(eventually([&] { return count_of(collector.log(), "SIGHUP ignored") == 3; }))
        << collector.log();
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0) << collector.log();
    EXPECT_EQ(clients.other(), 0);
    EXPECT_EQ(stored_documents(db), clients.answered_200());
    EXPECT_EQ(count_of(collector.log(), request_line), static_cast<std::size_t>(clients.answered_200()));
}

// Claim: SIGHUP never stops the collector and reopens its log file; SIGTERM and SIGINT drain.
TEST(Signals, sigterm_and_sigint_let_the_requests_in_flight_commit) {
    struct row {
        const char* what;
        int stop_signal;
        const char* says;
        bool rotate_first;
    };
    const row rows[] = {
        {"SIGINT", SIGINT, "stopping on SIGINT", false},
        {"SIGTERM after a SIGHUP reopened the log", SIGTERM, "stopping on SIGTERM", true},
    };
    for (const row& r : rows) {
        const std::string db = new_store("sqlite");
        const std::string log = scratch_path(std::string("drain-") + std::to_string(r.stop_signal) + ".log");
        // A long gathering window keeps the requests waiting in the writer
        // when the signal comes.
        collector_process collector(loopback_arguments(db, {"--group-window-ms", "500", "--log", log}));
        ASSERT_GT(collector.port(), 0) << r.what << ": " << collector.log();
        if (r.rotate_first) {
            ASSERT_EQ(std::rename(log.c_str(), (log + ".1").c_str()), 0);
            collector.signal(SIGHUP);
            ASSERT_TRUE(eventually([&] { return file_text(log).find("reopened") != std::string::npos; }))
                << r.what;
        }
        std::vector<int> statuses(6, 0);
        std::vector<std::thread> posts;
        for (std::size_t i = 0; i < statuses.size(); ++i)
            posts.emplace_back([&, i] {
                httplib::Client client("127.0.0.1", collector.port());
                client.set_read_timeout(30, 0);
                auto res = client.Post("/statistics", "{\"n\":" + std::to_string(i) + "}", "text/plain");
                statuses[i] = res ? res->status : -1;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        collector.signal(r.stop_signal);
        for (auto& p : posts) p.join();
        EXPECT_EQ(collector.wait(), 0) << r.what << ": " << file_text(log);
        for (int status : statuses) EXPECT_EQ(status, 200) << r.what;
        EXPECT_EQ(stored_documents(db), 6) << r.what;
        std::string written = file_text(log);
        EXPECT_NE(written.find(r.says), std::string::npos) << r.what << ": " << written;
        EXPECT_EQ(count_of(written, request_line), 6u) << r.what << ": " << written;
    }
}

}  // namespace
