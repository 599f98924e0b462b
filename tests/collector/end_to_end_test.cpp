// The whole road: userstat-host loads the real plug-in, which posts with
// the real curl, or with the real wget when curl fails, to the real
// collector; the report command then counts the installation once.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

namespace {

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One installation through userstat-host, posting to `url`: its output and
// the temporary folder it left, which holds the document it posted.
struct installation_run {
    std::string out;
    std::string folder;
    ~installation_run() {
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());  // the host leaves it for people
    }
};

void install(const std::string& url, installation_run& run) {
    run.out = output_of("'" USERSTAT_HOST_PROGRAM "' --plugin '" USERSTAT_PLUGIN_LIBRARY
                        "' --templates '" EXAMPLES_DIR "' --vars '" EXAMPLES_DIR
                        "/gui-success.vars' --set INSTALL_STATISTICS_SERVER_ADDRESS=" +
                        url + " 2>&1");
    std::smatch folder;
    if (std::regex_search(run.out, folder, std::regex("temporary folder (\\S+)")))
        run.folder = folder[1].str();
}

nlohmann::json report_of(const std::string& db) {
    return nlohmann::json::parse(
        output_of("'" + collector_program() + "' report --db '" + db + "' --format json"));
}

std::string url_of(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/statistics"; }

TEST(EndToEnd, curl_posts_and_the_report_counts_the_installation_once) {
    std::string db = new_store("sqlite");
    collector_process collector({"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"});
    ASSERT_GT(collector.port(), 0) << collector.log();

    installation_run run;
    install(url_of(collector.port()), run);
    EXPECT_NE(run.out.find("send_user_stat returned 0"), std::string::npos) << run.out;
    ASSERT_FALSE(run.folder.empty()) << run.out;

    auto summary = report_of(db);
    EXPECT_EQ(summary["documents"], 1) << summary;
    EXPECT_EQ(summary["duplicates"], 0) << summary;
    EXPECT_EQ(summary["not_json"], 0) << summary;
    EXPECT_EQ(summary["outcomes"]["success"], 1);
    EXPECT_EQ(summary["versions"][0]["version"], "2026.1.0");
    EXPECT_EQ(summary["machines"]["no_code"], 1);  // the namespace has no eth0 to eth9

    auto stored =
        store_value(userstat_collector::open_database(db))->query("SELECT body, product FROM documents");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0],
              file_bytes(run.folder + "/stat_data.json"));  // curl posts the file's bytes as they are
    EXPECT_EQ(stored[0][1], "Kova Studio 2026");
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);
    EXPECT_NE(collector.log().find("POST /statistics 200"), std::string::npos) << collector.log();
}

// A relay in front of the collector that hands every post on, but loses the
// answers that curl should get: it holds them past curl's --max-time, as a
// path that drops the way back would. wget's answers go through.
class lossy_relay {
  public:
    explicit lossy_relay(int collector_port) {
        server_.Post(
            "/statistics", [this, collector_port](const httplib::Request& req, httplib::Response& res) {
                httplib::Client collector("127.0.0.1", collector_port);
                collector.set_read_timeout(30, 0);
                auto answer =
                    collector.Post("/statistics", req.body, req.get_header_value("Content-Type").c_str());
                bool from_curl = req.get_header_value("User-Agent").rfind("curl/", 0) == 0;
                (from_curl ? curl_posts_ : other_posts_)++;
                if (!answer) {
                    res.status = 502;
                    return;
                }
                if (from_curl) std::this_thread::sleep_for(std::chrono::seconds(7));
                res.status = answer->status;
                res.set_content(answer->body, "text/plain");
            });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~lossy_relay() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    int curl_posts() const { return curl_posts_; }
    int other_posts() const { return other_posts_; }

  private:
    httplib::Server server_;
    int port_ = -1;
    std::atomic<int> curl_posts_{0}, other_posts_{0};
    std::thread thread_;
};

TEST(EndToEnd, curl_loses_the_answer_and_wget_posts_the_same_bytes_counted_as_repeats) {
    std::string db = new_store("sqlite");
    collector_process collector({"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"});
    ASSERT_GT(collector.port(), 0) << collector.log();
    lossy_relay relay(collector.port());
    ASSERT_GT(relay.port(), 0);

    installation_run run;
    install(url_of(relay.port()), run);
    EXPECT_NE(run.out.find("send_user_stat returned 0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("curl exited with status 28"), std::string::npos) << run.out;  // timed out
    ASSERT_FALSE(run.folder.empty()) << run.out;
    ASSERT_GE(relay.curl_posts(), 1);
    ASSERT_EQ(relay.other_posts(), 1);  // wget's

    // curl stored the document before it gave up; wget's copy, and curl's
    // own retries, are the same bytes and only raise its count.
    auto summary = report_of(db);
    EXPECT_EQ(summary["documents"], 1) << summary;
    EXPECT_EQ(summary["duplicates"], relay.curl_posts()) << summary;
    EXPECT_EQ(summary["not_json"], 0) << summary;
    auto stored =
        store_value(userstat_collector::open_database(db))->query("SELECT body, posts FROM documents");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], file_bytes(run.folder + "/stat_data.json"));
    EXPECT_EQ(stored[0][1], std::to_string(relay.curl_posts() + 1));
}

}  // namespace
