// GET /metrics of the real collector, read with the Prometheus client's own
// parser: the counts move by exactly what was posted, and the token guards
// it as every dashboard path, also as a scraper's Bearer header.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/collector_requests.h"

using namespace userstat_collector;

namespace {

const std::string token = "0123456789abcdef0123456789abcdef";

// The text as the parser read it: each sample by its name and sorted labels
// ("name{k=v,k=v}"), and each family's type; failures are the test's.
struct parsed_metrics {
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;
    double operator[](const std::string& key) const {
        auto found = samples.find(key);
        return found == samples.end() ? -1 : found->second;
    }
};

parsed_metrics parsed(const std::string& text) {
    parsed_metrics out;
    std::string path = scratch_path("metrics.txt");
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* parser = popen((std::string(PYTHON3) + " " + METRICS_TEXT_PARSER + " <" + path).c_str(), "r");
    if (!parser) {
        ADD_FAILURE() << "cannot run the parser";
        return out;
    }
    std::string json;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, parser)) json.append(buffer, n);
    EXPECT_EQ(pclose(parser), 0) << "the parser refused:\n" << text;
    auto read = nlohmann::json::parse(json, nullptr, false);
    if (read.is_discarded()) return out;
    for (const auto& [family, type] : read["types"].items()) out.types[family] = type;
    for (const auto& sample : read["samples"]) {
        std::string key = sample["name"];
        std::string labels;
        for (const auto& [name, value] : sample["labels"].items())  // nlohmann's objects are sorted
            labels += (labels.empty() ? "" : ",") + name + "=" + value.get<std::string>();
        if (!labels.empty()) key += "{" + labels + "}";
        out.samples[key] = sample["value"];
    }
    return out;
}

httplib::Result get(int port, const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    return client.Get(target.c_str(), headers);
}

parsed_metrics scraped(int dashboard_port) {
    auto res = get(dashboard_port, "/metrics");
    if (!res || res->status != 200) {
        ADD_FAILURE() << "GET /metrics: " << (res ? res->status : -1);
        return {};
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return parsed(res->body);
}

std::string program_version() {
    std::FILE* out = popen((collector_program() + " --version").c_str(), "r");
    char line[256] = {};
    if (!out || !std::fgets(line, sizeof line, out)) return {};
    pclose(out);
    std::string text = line;  // "userstat-collector 1.2.3\n"
    return text.substr(text.find(' ') + 1, text.find('\n') - text.find(' ') - 1);
}

// Claim: GET /metrics parses as Prometheus text, its counts move by exactly the posts made, and it needs the
// dashboard's token, also as a Bearer header.
TEST(Metrics, the_text_parses_and_its_counts_move_by_exactly_the_posts_made) {
    std::string db = new_store("sqlite");
    refuse_product(*store_value(open_database(db)), "Refused Studio");
    collector_process collector(loopback_server(db));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    parsed_metrics before = scraped(collector.dashboard_port());

    installation other, refused;
    other.values["product_name"] = "Other Studio";
    refused.values["product_name"] = "Refused Studio";
    const struct {
        const char* what;
        std::string body;
        int status;
    } posts[] = {
        {"a document", document_of({}), 200},
        {"another", document_of(other), 200},
        {"the first again", document_of({}), 200},
        {"a body that is not JSON", "product=Kova&version=1", 200},
        {"a document the store refuses", document_of(refused), 500},
    };
    // One at a time, so that each is a group of its own.
    for (const auto& p : posts) EXPECT_EQ(post_body(collector.port(), p.body), p.status) << p.what;
    auto elsewhere = get(collector.port(), "/elsewhere?x=1");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);

    parsed_metrics after = scraped(collector.dashboard_port());
    const std::string requests = "userstat_collector_requests_total";
    const std::map<std::string, double> moved = {
        {"userstat_collector_documents_stored_total", 3},
        {"userstat_collector_repeats_total", 1},
        {"userstat_collector_bodies_not_json_total", 1},
        {requests + "{path=/statistics,server=ingest,status=200}", 4},
        {requests + "{path=/statistics,server=ingest,status=500}", 1},
        // A path of the client's choosing is counted as "other".
        {requests + "{path=other,server=ingest,status=404}", 1},
        // The first scrape, answered before the second.
        {requests + "{path=/metrics,server=dashboard,status=200}", 1},
        {"userstat_collector_store_errors_total{kind=refused}", 1},
        {"userstat_collector_store_errors_total{kind=unavailable}", 0},
        {"userstat_collector_group_posts_count", 5},
        {"userstat_collector_group_posts_sum", 5},
        {"userstat_collector_group_posts_bucket{le=1}", 5},
        // The refused group commits nothing.
        {"userstat_collector_commit_seconds_count", 4},
        {"userstat_collector_sync_seconds_count", 4},
    };
    for (const auto& [key, by] : moved) {
        double was = before[key] < 0 ? 0 : before[key];  // a pair of labels first seen now
        EXPECT_EQ(after[key] - was, by) << key << "\n" << collector.log();
    }
    EXPECT_GE(after["userstat_collector_connections_open{server=dashboard}"], 1) << "the scrape's own";
    EXPECT_EQ(after["userstat_collector_build_info{version=" + program_version() + "}"], 1);
    EXPECT_GT(after["userstat_collector_commit_seconds_sum"], 0);
    const std::map<std::string, std::string> types = {
        {"userstat_collector_requests", "counter"},       {"userstat_collector_connections_open", "gauge"},
        {"userstat_collector_group_posts", "histogram"},  {"userstat_collector_commit_seconds", "histogram"},
        {"userstat_collector_sync_seconds", "histogram"}, {"userstat_collector_build_info", "gauge"},
    };
    for (const auto& [family, type] : types) EXPECT_EQ(after.types[family], type) << family;
}

// Claim: GET /metrics parses as Prometheus text, its counts move by exactly the posts made, and it needs the
// dashboard's token, also as a Bearer header.
TEST(Metrics, the_token_guards_it_as_every_dashboard_path_also_as_a_bearer_header) {
    std::string token_file = scratch_path("metrics.token");
    std::ofstream(token_file) << token << "\n";
    collector_process collector(loopback_server(new_store("sqlite"), {"--dashboard-token-file", token_file}));
    ASSERT_GT(collector.dashboard_port(), 0) << collector.log();
    const std::string cookie = "userstat_dashboard=" + token;
    const struct {
        const char* what;
        const char* path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", "/metrics", {}, 401},
        {"the token as Bearer", "/metrics", {{"Authorization", "Bearer " + token}}, 200},
        {"the scheme in lower case", "/metrics", {{"Authorization", "bearer  " + token}}, 200},
        {"a wrong Bearer token", "/metrics", {{"Authorization", "Bearer " + token + "0"}}, 401},
        {"an empty Bearer token", "/metrics", {{"Authorization", "Bearer "}}, 401},
        {"another scheme", "/metrics", {{"Authorization", "Basic " + token}}, 401},
        {"the cookie", "/metrics", {{"Cookie", cookie}}, 200},
        {"a wrong Bearer token beside the right cookie",
         "/metrics",
         {{"Authorization", "Bearer x" + token}, {"Cookie", cookie}},
         401},
        {"Bearer for the report", "/api/summary", {{"Authorization", "Bearer " + token}}, 200},
        {"Bearer for the page", "/", {{"Authorization", "Bearer " + token}}, 200},
        {"no token for the report", "/api/summary", {}, 401},
    };
    for (const auto& c : cases) {
        auto res = get(collector.dashboard_port(), c.path, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        if (c.status == 401) {
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer realm=\"userstat dashboard\"")
                << c.what;
        }
        if (c.status == 200 && std::string(c.path) == "/metrics") {
            EXPECT_NE(res->body.find("# TYPE userstat_collector_requests_total counter"), std::string::npos);
        }
    }

    // Wrong Bearer tokens alone spend the address's budget, as any wrong
    // token does.
    int answered_429 = 0;
    for (int i = 0; i < 30; ++i) {
        auto res = get(collector.dashboard_port(), "/metrics", {{"Authorization", "Bearer guess" + token}});
        ASSERT_TRUE(res);
        answered_429 += res->status == 429;
    }
    EXPECT_GT(answered_429, 0);
}

}  // namespace
