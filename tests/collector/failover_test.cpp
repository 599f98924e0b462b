// Past one machine: the collector on a primary PostgreSQL with a synchronous
// streaming standby, given both in one address. The primary is lost as a
// machine is lost, the standby promoted, and the collector, never
// restarted, stores on it; in between it answers 503, never a 200 that the
// new primary lacks and never a refusal of a genuine document.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/postgres_instance.h"

using namespace userstat_collector;
using clock_type = std::chrono::steady_clock;

namespace {

void run_sql(const postgres_instance& server, const std::string& database,
             const std::vector<std::string>& statements) {
    std::string command = server.psql(database);
    for (const std::string& statement : statements) command += " -c \"" + statement + "\"";
    int status = 0;
    std::string out = output_of(command, status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
}

// Posts from a few threads, each document its own and on a new connection,
// as installers post, keeping every answer and when it came.
class answer_log {
  public:
    struct answer {
        std::string body;
        int status;  // -1: no answer
        clock_type::time_point at;
    };

    answer_log(int port, int threads) {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this, port, t] {
                for (int n = 0; !stopping_; ++n) {
                    installation run;
                    run.values["units_retcodes"] = "failover-" + std::to_string(t) + ":" + std::to_string(n);
                    std::string body = document_of(run);
                    httplib::Client client("127.0.0.1", port);
                    client.set_connection_timeout(5, 0);
                    client.set_read_timeout(60, 0);
                    auto reply = client.Post("/statistics", body, "application/x-www-form-urlencoded");
                    int status = reply ? reply->status : -1;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        answers_.push_back({body, status, clock_type::now()});
                    }
                    // A short pause after a failure keeps the outage from
                    // filling the log.
                    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
    }
    ~answer_log() { stop(); }

    void stop() {
        stopping_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    std::vector<answer> answers() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_;
    }
    // Waits (at most `limit`) for `count` answers 200 that came after `since`.
    bool wait_stored(std::size_t count, clock_type::time_point since, std::chrono::seconds limit) {
        auto give_up = clock_type::now() + limit;
        while (clock_type::now() < give_up) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                std::size_t stored = 0;
                for (const answer& a : answers_) stored += a.status == 200 && a.at > since;
                if (stored >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

  private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<answer> answers_;
};

double seconds_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

const char* const password = "pw-never-logged";

std::string address_of(const std::vector<const postgres_instance*>& hosts, const std::string& database,
                       const std::string& attributes) {
    // The server trusts loopback and never asks for the password: it is
    // there to show that no log line gives it away.
    std::string uri = "postgresql://postgres:" + std::string(password) + "@";
    for (const postgres_instance* host : hosts)
        uri += (host == hosts.front() ? "" : ",") + std::string("127.0.0.1:") + std::to_string(host->port());
    return uri + "/" + database + "?target_session_attrs=" + attributes;
}

TEST(PostgresFailover, the_promoted_standby_holds_every_200_and_takes_posts_without_a_restart) {
    if (!postgres_instance::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    postgres_instance primary;
    std::string database = primary.new_database();
    database = database.substr(database.rfind('/') + 1);
    // Every commit waits until a standby has the WAL on its disk. The base
    // backup copies this setting, as an operator's would.
    run_sql(primary, "postgres",
            {"ALTER SYSTEM SET synchronous_standby_names = '*'", "SELECT pg_reload_conf()"});
    postgres_instance standby(postgres_instance::standby_of{primary});
    {
        auto give_up = clock_type::now() + std::chrono::seconds(60);
        int status = 0;
        while (output_of(primary.psql("postgres") +
                             " -c \"SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'\"",
                         status) != "1\n" &&
               clock_type::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_LT(clock_type::now(), give_up) << "the standby never became synchronous";
    }

    collector_process collector(loopback_arguments(address_of({&primary, &standby}, database, "read-write")));
    ASSERT_GT(collector.port(), 0) << collector.log();
    answer_log posts(collector.port(), 4);
    auto started = clock_type::now();
    ASSERT_TRUE(posts.wait_stored(200, started, std::chrono::seconds(60))) << collector.log();

    // A report reads from the standby, read-only.
    {
        int status = 0;
        std::string out = output_of("'" + collector_program() + "' report --format json --db '" +
                                        address_of({&standby}, database, "any") + "' 2>/dev/null",
                                    status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_GE(nlohmann::json::parse(out)["documents"].get<long>(), 1) << out;
    }

    auto lost = clock_type::now();
    primary.stop("immediate");
    standby.promote();
    // Copied from the old primary, the setting would make every commit on
    // the new one wait for a standby that does not exist.
    run_sql(standby, "postgres", {"ALTER SYSTEM RESET synchronous_standby_names", "SELECT pg_reload_conf()"});
    auto promoted = clock_type::now();
    ASSERT_TRUE(posts.wait_stored(200, promoted, std::chrono::seconds(90))) << collector.log();
    posts.stop();

    std::vector<answer_log::answer> answers = posts.answers();
    std::size_t stored = 0, unavailable = 0, other = 0;
    clock_type::time_point first_503 = clock_type::time_point::max(), last_503 = lost;
    for (const answer_log::answer& a : answers) {
        if (a.status == 200) {
            ++stored;
        } else if (a.status == 503) {
            ++unavailable;
            first_503 = std::min(first_503, a.at);
            last_503 = std::max(last_503, a.at);
        } else {
            ++other;
            ADD_FAILURE() << "answered " << a.status << " at " << seconds_between(lost, a.at)
                          << " s after the primary was lost";
        }
    }
    EXPECT_EQ(other, 0u) << collector.log();
    clock_type::time_point stored_again = clock_type::time_point::max();
    for (const answer_log::answer& a : answers)
        if (a.status == 200 && a.at > std::min(first_503, promoted))
            stored_again = std::min(stored_again, a.at);
    // Printed for the guide's measured numbers.
    std::cout << "failover: " << stored << " answered 200, " << unavailable << " answered 503 (the first "
              << seconds_between(lost, first_503) << " s, the last " << seconds_between(lost, last_503)
              << " s after the primary's stop began); promoted and reset " << seconds_between(lost, promoted)
              << " s after it; stored again " << seconds_between(lost, stored_again) << " s after it\n";

    // Every document answered 200 is on the new primary, once.
    auto db =
        store_value(open_database(address_of({&standby}, database, "read-write"), store_open::read_only));
    std::size_t missing = 0;
    for (const answer_log::answer& a : answers) {
        if (a.status != 200) continue;
        auto rows = db->query("SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(a.body)}});
        if (rows.empty() || rows[0][0] != std::optional<std::string>("1")) ++missing;
    }
    EXPECT_EQ(missing, 0u) << "of " << stored << " documents answered 200";
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0) << collector.log();
    EXPECT_NE(collector.log().find("store unavailable"), std::string::npos) << collector.log();
    EXPECT_EQ(collector.log().find(password), std::string::npos) << collector.log();
}

// A primary that turns read-only under the collector (as one does that is
// being demoted): its refusal of the insert is an outage, answered 503, and
// the collector stores again once it takes writes, without a restart.
TEST(PostgresFailover, a_server_turned_read_only_is_answered_503_and_reconnected) {
    if (!postgres_instance::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    postgres_instance server;
    std::string database = server.new_database();
    database = database.substr(database.rfind('/') + 1);
    collector_process collector(loopback_arguments(address_of({&server}, database, "read-write")));
    ASSERT_GT(collector.port(), 0) << collector.log();
    answer_log posts(collector.port(), 2);
    ASSERT_TRUE(posts.wait_stored(50, clock_type::now(), std::chrono::seconds(60))) << collector.log();

    auto turned = clock_type::now();
    run_sql(server, "postgres",
            {"ALTER SYSTEM SET default_transaction_read_only = on", "SELECT pg_reload_conf()"});
    // Long enough for groups on the connection opened before, and for
    // attempts to reconnect, to meet the read-only server.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    run_sql(server, "postgres",
            {"ALTER SYSTEM RESET default_transaction_read_only", "SELECT pg_reload_conf()"});
    auto writable = clock_type::now();
    ASSERT_TRUE(posts.wait_stored(50, writable, std::chrono::seconds(60))) << collector.log();
    posts.stop();

    std::size_t unavailable = 0;
    for (const answer_log::answer& a : posts.answers()) {
        if (a.status == 503 && a.at > turned) ++unavailable;
        EXPECT_TRUE(a.status == 200 || a.status == 503) << "answered " << a.status << "\n" << collector.log();
    }
    EXPECT_GT(unavailable, 0u) << "the read-only server was never met";
    EXPECT_NE(collector.log().find("read-only"), std::string::npos) << collector.log();
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0) << collector.log();
}

// A host that drops packets: a loopback listener whose queue of
// connections is full, so that the system answers no further SYN.
class silent_host {
  public:
    silent_host() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener_, 0);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        }
    }
    ~silent_host() {
        for (int filler : fillers_) close(filler);
        close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1, port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

// Without a connect timeout libpq waits on such a host as long as the
// system retries the SYN (about two minutes) before it tries the next.
TEST(PostgresFailover, a_host_that_never_answers_is_given_up_for_the_next) {
    if (!postgres_instance::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    postgres_instance server;
    std::string uri = server.new_database();
    silent_host silent;
    std::string both = "postgresql://postgres@127.0.0.1:" + std::to_string(silent.port()) +
                       ",127.0.0.1:" + std::to_string(server.port()) + uri.substr(uri.rfind('/'));
    auto began = clock_type::now();
    std::unique_ptr<database> db = store_value(open_database(both));
    EXPECT_LT(seconds_between(began, clock_type::now()), 40.0);
    EXPECT_EQ(db->query("SELECT 1")[0][0], std::optional<std::string>("1"));
}

}  // namespace
