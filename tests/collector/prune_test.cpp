// Retention against both engines: a pruned store reports exactly what a store
// that only ever received the documents kept reports.
#include "collector/store/prune.h"

#include <gtest/gtest.h>

#include "collector/document/prepared_document.h"
#include "collector/report/formats.h"
#include "collector/report/summary.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

constexpr long day1 = 1798761600;  // 2027-01-01T00:00:00Z
constexpr long day = 86400;

// One post of a body at a time of receipt.
struct post {
    std::string body;
    long received;
};

std::string run_of(long timestamp, const std::string& install_time, const std::string& code,
                   const std::string& status = "success") {
    installation run;
    run.timestamp = timestamp;
    run.values["install_time"] = install_time;
    run.values["machine_code"] = code;
    run.values["install_status"] = status;
    return document_of(run);
}

// Posts, each its own group, in order, as the writer would commit them.
void receive(database& db, const std::vector<post>& posts) {
    for (const post& p : posts) {
        prepared_document d = prepare_document(p.body, p.received, shipped_layout());
        store_value(write_group(db, {&d}));
    }
}

// Every form of the report, with and without filters.
std::vector<std::string> every_form(database& db) {
    std::vector<std::string> forms;
    report_filters second_day;
    second_day.since = "2027-01-02";
    report_filters first_day;
    first_day.until = "2027-01-01";
    for (const report_filters& filters : {report_filters{}, second_day, first_day}) {
        nlohmann::json s = summarise(db, filters);
        forms.push_back(summary_text(s));
        forms.push_back(report_as_text(s));
        forms.push_back(report_as_csv(s));
    }
    return forms;
}

class Prune : public ::testing::TestWithParam<std::string> {};

// Claim: Retention removes documents last received before a day together with their counts.
TEST_P(Prune, leaves_the_counts_of_a_store_that_only_received_the_documents_kept) {
    if (new_store(GetParam()).empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    // Removed: everything last received before day 3.
    const std::string fastest = run_of(day1 + 10, "181", "AAAA");          // the smallest time of its bin
    const std::string slowest = run_of(day1 + 20, "239", "BBBB", "fail");  // the largest, posted twice
    const std::string not_json = "not json at all";
    const std::string clock_off = run_of(day1 - 90 * day, "42", "CCCC");  // counts on the day received
    const std::string late = run_of(day1 + day + 5, "200", "DDDD");       // day 2, received on day 2
    // Kept: first received on day 1, but posted again on day 3, so that the
    // bin that lost both its extremes still holds it; one that spans days
    // (day 2 by the machine's clock, received just after midnight, on day 3)
    // beside a removed one of day 2 that held its bin's largest time; and
    // one of day 3.
    const std::string repeated = run_of(day1 + 30, "200", "AAAA");
    const std::string spanning = run_of(day1 + 2 * day - 60, "190", "EEEE", "cancel");
    const std::string today = run_of(day1 + 2 * day + 7, "185", "FFFF");
    const std::vector<post> removed_posts = {{fastest, day1 + 10},   {slowest, day1 + 20},
                                             {slowest, day1 + 40},   {not_json, day1 + 50},
                                             {clock_off, day1 + 60}, {late, day1 + day + 5}};
    const std::vector<post> kept_posts = {{repeated, day1 + 30},
                                          {spanning, day1 + 2 * day + 30},
                                          {repeated, day1 + 2 * day + 1},
                                          {today, day1 + 2 * day + 7}};

    struct batching {
        const char* name;
        std::size_t batch;
    };
    for (const batching& b : {batching{"one batch", 1000}, batching{"one document a batch", 1}}) {
        auto kept_only = store_value(open_database(new_store(GetParam())));
        receive(*kept_only, kept_posts);
        auto pruned = store_value(open_database(new_store(GetParam())));
        // Interleaved, as they arrived.
        receive(*pruned,
                {removed_posts[0], removed_posts[1], kept_posts[0], removed_posts[2], removed_posts[3],
                 kept_posts[1], removed_posts[4], removed_posts[5], kept_posts[2], kept_posts[3]});
        ASSERT_NE(every_form(*pruned), every_form(*kept_only)) << b.name;

        prune_result total;
        prune_result one;
        do {
            one = store_value(prune_batch(*pruned, "2027-01-03", b.batch));
            total.documents += one.documents;
            total.posts += one.posts;
        } while (one.more);
        EXPECT_EQ(total.documents, 5u) << b.name;
        EXPECT_EQ(total.posts, 6) << b.name;
        const auto expected = every_form(*kept_only), got = every_form(*pruned);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], expected[i]) << b.name << ", form " << i;
        // The extremes of the bin that lost both of its were read again from
        // the documents kept, not left at the removed times.
        const nlohmann::json bins = summarise(*pruned, {})["times"]["install_time"]["bins"];
        EXPECT_NE(bins.dump().find("\"max\":200.0,\"min\":185.0"), std::string::npos) << bins.dump();

        // Nothing is left before that day: a second prune changes nothing.
        EXPECT_EQ(store_value(prune_before(*pruned, "2027-01-03")).documents, 0u) << b.name;
        EXPECT_EQ(every_form(*pruned), expected) << b.name;
    }
}

// Claim: Retention removes documents last received before a day together with their counts.
TEST_P(Prune, a_store_emptied_by_a_prune_reports_no_data) {
    std::string where = new_store(GetParam());
    if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    auto db = store_value(open_database(where));
    receive(*db, {{run_of(day1, "12", "QWER"), day1}, {run_of(day1 + 1, "NA", "4VQK"), day1 + 1}});
    nlohmann::json before = summarise(*db, {});
    EXPECT_EQ(before["data"], nlohmann::json::parse(R"({"from":"2027-01-01","to":"2027-01-01",
                                                       "last_received":"2027-01-01T00:00:01Z"})"));
    EXPECT_EQ(store_value(prune_before(*db, "2027-01-02")).documents, 2u);
    auto fresh = store_value(open_database(new_store(GetParam())));
    EXPECT_EQ(every_form(*db), every_form(*fresh));
    EXPECT_EQ(report_as_text(summarise(*db, {})).find("userstat report\nNo documents kept\n"), 0u);
    for (const char* table : {"agg", "machines", "documents"})
        EXPECT_EQ(db->query(std::string("SELECT COUNT(*) FROM ") + table)[0][0], "0") << table;
    EXPECT_TRUE(store_refused(prune_before(*db, "2027-02-30")));
}

INSTANTIATE_TEST_SUITE_P(Engines, Prune, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
