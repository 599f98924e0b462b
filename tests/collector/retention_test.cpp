// Retention in the serving collector (--keep-days, through its one writer)
// and the prune command.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/prune.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;

namespace {

// Claim: Retention removes documents last received before a day together with their counts.
TEST(Retention, keep_days_prunes_at_start_while_the_collector_serves) {
    // Removes old documents in two ways, by a collector started with --keep-days and by the prune
    // command, and checks both the message and what the report then counts. Each test first fills
    // a store in its own process, inside a block, so that its database object is gone before the
    // other process starts.
    const std::string db = new_store("sqlite");
    const long now = static_cast<long>(std::time(nullptr));
    installation old_run, new_run;
    old_run.timestamp = 1577836800;  // 2020-01-01
    new_run.timestamp = now;
    {
        auto writer = store_value(open_database(db));
        // The time received is what retention goes by, so this document is given one in 2020 as
        // well.
        prepared_document old_document =
            prepare_document(document_of(old_run), old_run.timestamp, shipped_layout());
        prepared_document new_document = prepare_document(document_of(new_run), now, shipped_layout());
        store_value(write_group(*writer, {&old_document, &new_document}));
    }
    collector_process collector(
        {"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0", "--keep-days", "30"});
    ASSERT_GT(collector.port(), 0) << collector.log();
    const std::string line = "removed 1 documents (1 posts) last received before " + first_day_kept(30, now);
    // The port can be known before the old document is removed, so the log is read every 20 ms for
    // up to 30 seconds. The check after the loop fails if the line never came.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (collector.log().find(line) == std::string::npos && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(collector.log().find(line), std::string::npos) << collector.log();

    // It keeps taking posts, and the report shows only the days kept.
    installation posted;
    posted.timestamp = now;
    // Sets this document apart from new_run, which has the same timestamp. An equal body would be
    // a second post of one document, and the report would count 1.
    posted.values["machine_code"] = "ZZZZ";
    httplib::Client client("127.0.0.1", collector.port());
    auto res = client.Post("/statistics", document_of(posted), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    httplib::Client dashboard("127.0.0.1", collector.dashboard_port());
    auto shown = dashboard.Get("/api/summary");
    ASSERT_TRUE(shown);
    nlohmann::json summary = nlohmann::json::parse(shown->body);
    // These are new_run and the document just posted; the one from 2020 is gone.
    EXPECT_EQ(summary["documents"], 2);
    EXPECT_EQ(summary["data"]["from"], day_of(std::nullopt, now)) << shown->body;
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);
}

// Claim: Retention removes documents last received before a day together with their counts.
TEST(Retention, the_prune_command_says_what_it_removed) {
    const std::string db = new_store("sqlite");
    {
        auto writer = store_value(open_database(db));
        // 1798761600 is midnight UTC on 1 January 2027. Written twice in one group, it is stored
        // as one document with two posts, which the message counts apart.
        prepared_document d = prepare_document(document_of({}), 1798761600, shipped_layout());
        store_value(write_group(*writer, {&d, &d}));
    }
    struct prune_case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    // The day given is itself kept, so 2027-01-01 removes nothing and 2027-01-02 removes the
    // document. The order matters: the first case needs the document still there. The other four
    // are refused with status 2.
    const prune_case cases[] = {
        {{"--before", "2027-01-01"}, 0, "removed 0 documents (0 posts) last received before 2027-01-01\n"},
        {{"--before", "2027-01-02"}, 0, "removed 1 documents (2 posts) last received before 2027-01-02\n"},
        {{"--before", "2027-02-30"}, 2, "--before needs a date YYYY-MM-DD"},
        {{}, 2, "prune needs one of --before and --keep-days"},
        {{"--before", "2027-01-02", "--keep-days", "3"}, 2, "prune needs one of --before and --keep-days"},
        {{"--keep-days", "0"}, 2, "--keep-days needs a number of days from 1"},
    };
    for (const prune_case& c : cases) {
        std::string command = collector_program() + " prune --db '" + db + "'";
        for (const std::string& argument : c.arguments) command += " " + argument;
        // Starts at a value no case expects, so a status that was never set cannot pass.
        int status = -1;
        std::string out = output_of(command, status);
        EXPECT_EQ(status, c.status) << command << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << command << ": " << out;
    }
    EXPECT_EQ(store_value(summary_of_store(db, {}))["documents"], 0);
}

}  // namespace
