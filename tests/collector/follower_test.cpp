// The count tables behind the documents, on both engines: a report is the
// same before the follower has counted as after, each post is counted once
// across a failed batch and across followers that count at once.
#include <gtest/gtest.h>

#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/report/formats.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/prune.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

constexpr long day1 = 1798761600;  // 2027-01-01T00:00:00Z

std::string run_of(int i) {
    installation run;
    run.timestamp = day1 + (i % 3) * 86400 + i;
    const char* statuses[] = {"success", "fail", "cancel", "weird"};
    run.values["install_status"] = statuses[i % 4];
    run.values["install_time"] = std::to_string(20 + 7 * i);
    run.values["machine_code"] = i % 5 == 0 ? "4VQK" : "C" + std::to_string(i % 7) + "ZZ";
    run.values["suite_version"] = i % 2 ? "2026.1.0" : "2026.2.0";
    run.values["current_dialog"] = i % 2 ? "license" : "progress";
    return document_of(run);
}

// Posts of these bodies, each its own group, as the writer commits them.
void receive(database& db, const std::vector<std::string>& bodies, long received = day1) {
    for (const std::string& body : bodies) {
        prepared_document d = prepare_document(body, received, shipped_layout());
        store_value(write_group(db, {&d}));
    }
}

// Every form of the report, with and without filters, "uncounted" aside
// (each test says what it holds).
std::vector<std::string> every_form(database& db) {
    std::vector<std::string> forms;
    report_filters second_day, one_version;
    second_day.since = "2027-01-02";
    one_version.version = "2026.1.0";
    for (const report_filters& filters : {report_filters{}, second_day, one_version}) {
        nlohmann::json s = summarise(db, filters);
        s["uncounted"] = nullptr;
        forms.push_back(summary_text(s));
        forms.push_back(report_as_text(s));
        forms.push_back(report_as_csv(s));
    }
    return forms;
}

std::string scalar(database& db, const std::string& sql) { return db.query(sql)[0][0].value_or(""); }

// The store as a collector that counted each group at once leaves it.
std::vector<std::string> counted_at_once(const std::string& engine, const std::vector<std::string>& bodies) {
    auto db = store_value(open_database(new_store(engine)));
    for (const std::string& body : bodies) {
        receive(*db, {body});
        store_value(count_all(*db));
    }
    return every_form(*db);
}

// New documents, repeats of counted ones and repeats of uncounted ones,
// bodies that are not JSON: in the tail and after it.
std::vector<std::string> mixed_posts() {
    std::vector<std::string> bodies;
    for (int i = 0; i < 24; ++i) bodies.push_back(run_of(i));
    bodies.push_back("not json");
    return bodies;
}

class Follower : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        where_ = new_store(GetParam());
        if (where_.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        db_ = store_value(open_database(where_));
    }
    std::string where_;
    std::unique_ptr<database> db_;
};

// Claim: A report adds the documents not yet counted and equals the report after the follower counted them.
TEST_P(Follower, a_report_with_a_tail_equals_the_report_after_counting_it) {
    std::vector<std::string> first = mixed_posts(), later;
    receive(*db_, first);
    EXPECT_EQ(store_value(count_all(*db_)), first.size());
    // Repeats of counted documents, of one another and of the not-JSON
    // body, beside new ones: all in the tail.
    for (int i = 0; i < 6; ++i) later.push_back(first[i]);
    later.push_back(first[0]);
    later.push_back("not json");
    for (int i = 30; i < 40; ++i) later.push_back(run_of(i));
    later.push_back(run_of(30));
    receive(*db_, later);

    nlohmann::json tail = summarise(*db_, {});
    EXPECT_EQ(tail["uncounted"], 6 + 1 + 10);  // each document once, however many of its posts wait
    EXPECT_EQ(tail["documents"], 25 + 10);
    EXPECT_EQ(tail["duplicates"], 6 + 1 + 1 + 1);
    std::vector<std::string> with_tail = every_form(*db_);

    std::vector<std::string> all = first;
    all.insert(all.end(), later.begin(), later.end());
    EXPECT_EQ(with_tail, counted_at_once(GetParam(), all));
    EXPECT_EQ(store_value(count_all(*db_)), 17u);
    EXPECT_EQ(summarise(*db_, {})["uncounted"], 0);
    EXPECT_EQ(every_form(*db_), with_tail);
    EXPECT_EQ(scalar(*db_, "SELECT SUM(n) FROM agg WHERE dim = 'duplicates'"), "9");
}

// Claim: A report reads a long tail only up to its limit and says how many documents it left out.
TEST_P(Follower, a_long_tail_is_read_to_its_limit_and_the_rest_is_said) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 7; ++i) bodies.push_back(run_of(i));
    receive(*db_, bodies);
    const struct {
        std::size_t limit;
        std::int64_t read, left_out;
    } cases[] = {{4, 4, 3}, {7, 7, 0}, {20, 7, 0}};
    for (const auto& c : cases) {
        uncounted tail = read_uncounted(*db_, c.limit);
        std::int64_t read = 0;
        for (const auto& [key, delta] : tail.counts.deltas)
            if (key.dim == "documents") read += delta.n;
        EXPECT_EQ(tail.documents, 7) << c.limit;
        EXPECT_EQ(read, c.read) << c.limit;
        EXPECT_EQ(tail.left_out, c.left_out) << c.limit;
    }
    EXPECT_EQ(summarise(*db_, {})["uncounted_left_out"], 0);
}

// Claim: A batch that fails after adding its counts leaves them uncounted, and the next counts each post
// once.
TEST_P(Follower, a_batch_cut_short_counts_nothing_and_the_next_counts_each_post_once) {
    std::vector<std::string> bodies = mixed_posts();
    receive(*db_, bodies);
    receive(*db_, {bodies[1], bodies[2]});
    // The batch's last statements fail, as a crash before its commit would
    // end it: the counted posts and the counts go together.
    if (db_->is_postgresql()) {
        db_->execute(
            "CREATE FUNCTION refuse_machines() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " RAISE EXCEPTION 'cut short'; END $$");
        db_->execute(
            "CREATE TRIGGER refuse_machines BEFORE INSERT ON machines FOR EACH ROW EXECUTE FUNCTION "
            "refuse_machines()");
    } else {
        db_->execute(
            "CREATE TRIGGER refuse_machines BEFORE INSERT ON machines BEGIN SELECT RAISE(ABORT, 'cut "
            "short'); END");
    }
    const std::vector<std::string> before = every_form(*db_);
    EXPECT_TRUE(store_refused(count_batch(*db_)));
    EXPECT_EQ(scalar(*db_, "SELECT COUNT(*) FROM agg"), "0");
    EXPECT_EQ(summarise(*db_, {})["uncounted"], 25);
    db_->execute(db_->is_postgresql() ? "DROP TRIGGER refuse_machines ON machines"
                                      : "DROP TRIGGER refuse_machines");
    // Reopened, as a collector started again after the crash.
    db_ = store_value(open_database(where_));
    EXPECT_EQ(store_value(count_all(*db_)), 25u);
    EXPECT_EQ(store_value(count_all(*db_)), 0u);
    EXPECT_EQ(every_form(*db_), before);
    std::vector<std::string> all = bodies;
    all.push_back(bodies[1]);
    all.push_back(bodies[2]);
    EXPECT_EQ(every_form(*db_), counted_at_once(GetParam(), all));
}

// Claim: Retention takes off only what the follower counted; a document still in the tail leaves no trace.
TEST_P(Follower, a_prune_takes_off_only_the_counted_posts) {
    std::vector<std::string> bodies = mixed_posts();
    std::vector<std::string> old_ones(bodies.begin(), bodies.begin() + 12),
        kept(bodies.begin() + 12, bodies.end());
    // Repeats of two old ones, last received later and so kept, and of
    // two others on the old day, all counted; then more repeats of those
    // two, an old document and new ones that are kept, none counted. The
    // old ones share their count rows with documents kept.
    receive(*db_, old_ones, day1);
    receive(*db_, {old_ones[0], old_ones[1]}, day1 + 5 * 86400);
    receive(*db_, {old_ones[6], old_ones[7]}, day1 + 10);
    store_value(count_all(*db_));
    receive(*db_, {old_ones[6], old_ones[7]}, day1 + 20);
    receive(*db_, {run_of(48)}, day1);
    receive(*db_, kept, day1 + 5 * 86400);
    EXPECT_GT(summarise(*db_, {})["uncounted"].get<int>(), 0);
    EXPECT_EQ(store_value(prune_before(*db_, "2027-01-04")).documents, 11u);
    std::vector<std::string> pruned = every_form(*db_);
    store_value(count_all(*db_));
    EXPECT_EQ(every_form(*db_), pruned);

    auto fresh = store_value(open_database(new_store(GetParam())));
    receive(*fresh, {old_ones[0], old_ones[1]}, day1);
    receive(*fresh, {old_ones[0], old_ones[1]}, day1 + 5 * 86400);
    receive(*fresh, kept, day1 + 5 * 86400);
    store_value(count_all(*fresh));
    EXPECT_EQ(every_form(*db_), every_form(*fresh));
}

// Claim: Followers that count one store at once count each document once, whichever claims it.
TEST_P(Follower, followers_counting_at_once_count_each_document_once) {
    if (!db_->is_postgresql()) GTEST_SKIP() << "one SQLite file has one writer";
    std::vector<std::string> bodies;
    for (int i = 0; i < 600; ++i) bodies.push_back(run_of(i));
    {
        std::vector<prepared_document> documents;
        for (const std::string& body : bodies)
            documents.push_back(prepare_document(body, day1, shipped_layout()));
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        store_value(write_group(*db_, group));
        store_value(write_group(*db_, {group.begin(), group.begin() + 100}));
    }
    const std::vector<std::string> before = every_form(*db_);
    std::vector<std::size_t> counted(4);
    std::vector<std::thread> followers;
    for (std::size_t f = 0; f < counted.size(); ++f)
        followers.emplace_back([&, f] {
            auto own = store_value(open_database(where_));
            for (;;) {
                count_result one = store_value(count_batch(*own, 25));
                counted[f] += one.documents;
                if (one.left == 0) return;
            }
        });
    for (auto& follower : followers) follower.join();
    std::size_t total = 0;
    for (std::size_t n : counted) total += n;
    EXPECT_EQ(total, 600u);
    EXPECT_EQ(scalar(*db_, "SELECT SUM(n) FROM agg WHERE dim = 'documents'"), "600");
    EXPECT_EQ(scalar(*db_, "SELECT SUM(n) FROM agg WHERE dim = 'duplicates'"), "100");
    EXPECT_EQ(every_form(*db_), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, Follower, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
