// The same suite against both engines: every document once, every body kept,
// the aggregates that the report reads, and the copy between stores.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "collector/copy_store.h"
#include "collector/counts/contributions.h"
#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/postgres_database.h"
#include "collector/store/schema.h"
#include "collector/store/sqlite_database.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;
using nlohmann::json;

namespace {

class Store : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        where_ = new_store(GetParam());
        if (where_.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        db_ = store_value(open_database(where_));
    }

    // Writes the bodies as one group, as the writer does with requests that
    // arrive together; by default on 2027-01-03, after every fixture's own day.
    group_result write(const std::vector<std::string>& bodies, std::int64_t received = 1798934400) {
        std::vector<prepared_document> documents;
        for (const auto& body : bodies)
            documents.push_back(prepare_document(body, received, shipped_layout()));
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        return store_value(write_group(*db_, group));
    }

    // Reads the first column of the first row as text. "NULL" stands both for a null column and
    // for no row at all, so a test that expects "NULL" should show by another query or count that
    // the row exists.
    std::string scalar(const std::string& sql, const std::vector<sql_value>& params = {}) {
        auto rows = db_->query(sql, params);
        return rows.empty() || !rows[0][0] ? "NULL" : *rows[0][0];
    }

    json summary(report_filters filters = {}) { return summarise(*db_, filters); }

    std::string where_;
    std::unique_ptr<database> db_;
};

TEST_P(Store, each_body_once_with_its_posts_in_one_group_and_across) {
    installation one, two;
    two.values["machine_code"] = "ZZZZ";
    std::string a = document_of(one), b = document_of(two);
    // Two equal bodies in one group: PostgreSQL would refuse an upsert that
    // touches one key twice.
    group_result first = write({a, a, b}, 1798761600);
    EXPECT_EQ(first.new_documents, 2u);
    EXPECT_EQ(first.repeats, 1u);
    group_result again = write({a}, 1798765200);
    EXPECT_EQ(again.new_documents, 0u);
    EXPECT_EQ(again.repeats, 1u);

    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), "2");
    EXPECT_EQ(scalar("SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(a)}}), "3");
    EXPECT_EQ(scalar("SELECT first_received FROM documents WHERE id = $1", {blob{sha256_of(a)}}),
              "1798761600");
    EXPECT_EQ(scalar("SELECT last_received FROM documents WHERE id = $1", {blob{sha256_of(a)}}),
              "1798765200");
    json s = summary();
    EXPECT_EQ(s["documents"], 2);
    EXPECT_EQ(s["duplicates"], 2);
    EXPECT_EQ(s["outcomes"]["success"], 2);
}

TEST_P(Store, keeps_every_body_that_is_not_json_as_its_bytes) {
    const std::vector<std::string> bodies = {"{\"a\":\"\xff\"}",      "\xEF\xBB\xBF{}",
                                             std::string(10000, '['), "[1e400]",
                                             std::string("a\0b", 3),  "a=1&b=%7B"};
    write(bodies);
    for (const auto& body : bodies) {
        std::vector<sql_value> id{blob{sha256_of(body)}};
        EXPECT_EQ(scalar("SELECT body FROM documents WHERE id = $1", id), body);
        EXPECT_NE(scalar("SELECT parse_error FROM documents WHERE id = $1", id), "NULL");
    }
    json s = summary();
    EXPECT_EQ(s["documents"], 6);
    EXPECT_EQ(s["not_json"], 6);
    EXPECT_EQ(s["outcomes"]["NA"], 0);  // a body that is no document has no outcome
}

TEST_P(Store, jsonb_holds_only_what_postgresql_accepts) {
    if (!db_->is_postgresql()) GTEST_SKIP() << "jsonb is PostgreSQL's";
    std::string plain = document_of({}), nul = R"({"product_name":"a\u0000b"})";
    write({plain, nul});
    EXPECT_EQ(
        scalar("SELECT body_json->>'product_name' FROM documents WHERE id = $1", {blob{sha256_of(plain)}}),
        "Kova Studio 2026");
    EXPECT_EQ(scalar("SELECT body_json FROM documents WHERE id = $1", {blob{sha256_of(nul)}}), "NULL");
    EXPECT_EQ(scalar("SELECT parse_error FROM documents WHERE id = $1", {blob{sha256_of(nul)}}), "NULL");
}

// A group with documents that the store refuses: the group fails as a whole
// (on PostgreSQL, jsonb cannot hold 1e-20000), then each document on its own:
// only the one at fault fails, and the one that jsonb refuses is kept
// without its jsonb form.
TEST_P(Store, a_document_the_store_refuses_fails_alone) {
    installation genuine, refused, long_name;
    genuine.values["machine_code"] = "GGGG";
    refused.values["product_name"] = "refused";
    long_name.values["product_name"] = std::string(3000, 'n');
    const std::string tiny = with_tiny_number(document_of({}));
    const std::vector<std::string> bodies = {document_of(genuine), tiny, document_of(refused),
                                             document_of(long_name)};
    refuse_product(*db_, "refused");
    std::vector<prepared_document> documents;
    for (const auto& body : bodies) documents.push_back(prepare_document(body, 1798761600, shipped_layout()));
    std::vector<const prepared_document*> group;
    for (const auto& d : documents) group.push_back(&d);

    EXPECT_TRUE(store_refused(write_group(*db_, group)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), "0");
    std::vector<store_outcome<group_result>> each = write_each(*db_, group);
    ASSERT_EQ(each.size(), bodies.size());
    const bool stored[] = {true, true, false, true};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(bool(each[i]), stored[i]) << i;
        EXPECT_EQ(store_refused(each[i]), !stored[i]) << i;
    }
    EXPECT_NE(each[2].error.find("refused product"), std::string::npos) << each[2].error;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents"), "3");
    EXPECT_EQ(summary()["documents"], 3);
    if (db_->is_postgresql()) {
        EXPECT_EQ(scalar("SELECT body_json IS NULL FROM documents WHERE id = $1", {blob{sha256_of(tiny)}}),
                  "t");
        EXPECT_EQ(
            scalar("SELECT body_json IS NULL FROM documents WHERE id = $1", {blob{sha256_of(bodies[0])}}),
            "f");
    }
}

// A group longer than the batches PostgreSQL is sent in at once, repeats
// and new documents mixed through it: each document is matched with its own
// insert's answer, and a document refused in the last batch undoes the
// whole group.
TEST_P(Store, a_group_of_many_batches_matches_each_document_with_its_own_answer) {
    std::vector<prepared_document> documents;
    for (int i = 0; i < 700; ++i) {
        installation run;
        run.values["units_retcodes"] = "batch:" + std::to_string(i);
        documents.push_back(prepare_document(document_of(run), 1798761600, shipped_layout()));
    }
    installation refused;
    refused.values["product_name"] = "refused";
    documents.push_back(prepare_document(document_of(refused), 1798761600, shipped_layout()));
    std::vector<const prepared_document*> group;
    for (const auto& d : documents) group.push_back(&d);

    const std::vector<const prepared_document*> first(group.begin(), group.begin() + 300);
    EXPECT_EQ(store_value(write_group(*db_, first)).new_documents, 300u);
    const std::vector<const prepared_document*> all(group.begin(), group.begin() + 700);
    group_result again = store_value(write_group(*db_, all));
    EXPECT_EQ(again.new_documents, 400u);
    EXPECT_EQ(again.repeats, 300u);
    EXPECT_EQ(scalar("SELECT SUM(posts) FROM documents"), "1000");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM documents WHERE posts = 2"), "300");
    EXPECT_EQ(summary()["documents"], 700);
    EXPECT_EQ(store_value(count_all(*db_)), 700u);  // the follower's part
    EXPECT_EQ(scalar("SELECT SUM(n) FROM agg WHERE dim = 'duplicates'"), "300");

    refuse_product(*db_, "refused");
    EXPECT_TRUE(store_refused(write_group(*db_, group)));
    EXPECT_EQ(scalar("SELECT SUM(posts) FROM documents"), "1000");
    EXPECT_EQ(scalar("SELECT SUM(n) FROM agg WHERE dim = 'documents'"), "700");
}

// Many values in one list: the most frequent ones, and the rest as a total;
// a document with more dialogs than count, and one whose clock is off.
TEST_P(Store, long_lists_give_their_top_values_and_the_rest_as_others) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 120; ++i) {
        installation run;
        run.timestamp += i;
        run.values["lang"] = i < 10 ? "common" : "lang" + std::to_string(i);
        run.values["suite_version"] = i < 10 ? "1.0" : "v" + std::to_string(i);
        bodies.push_back(document_of(run));
    }
    installation many_dialogs, wrong_clock;
    many_dialogs.values["install_status"] = "fail";
    for (int i = 0; i < 70; ++i) many_dialogs.values["visited_dialogs"] += "d" + std::to_string(i) + ",";
    wrong_clock.timestamp = 86400;  // 1970
    bodies.push_back(document_of(many_dialogs));
    bodies.push_back(document_of(wrong_clock));
    write(bodies);
    json s = summary();
    EXPECT_EQ(s["documents"], 122);
    EXPECT_EQ(s["breakdowns"]["lang"].size(), reported_values);
    EXPECT_EQ(s["breakdowns"]["lang"][0], json({{"value", "common"}, {"count", 10}, {"share", 10.0 / 122}}));
    // After "common" and en_US (the last two documents), 98 of the 110 values
    // of one document each.
    EXPECT_EQ(s["others"]["lang"], json({{"values", 12}, {"count", 12}}));
    // Equal counts go by the value's bytes, on both engines: "lang87" is the
    // 98th of "lang10" … "lang119" in that order.
    EXPECT_EQ(s["breakdowns"]["lang"].back()["value"], "lang87");
    // Versions likewise, each with its outcomes; the last two documents have
    // the fixtures' version.
    EXPECT_EQ(s["versions"].size(), reported_values);
    EXPECT_EQ(s["versions"][0]["version"], "1.0");
    EXPECT_EQ(s["versions"][0]["success"], 10);
    EXPECT_EQ(s["versions"].back()["version"], "v87");
    EXPECT_EQ(s["others"]["versions"], json({{"values", 12}, {"count", 12}}));
    EXPECT_FALSE(s["others"].contains("platform"));
    EXPECT_EQ(s["visited_before_stop"].size(), counted_items);
    EXPECT_EQ(s["more_items"]["visited_before_stop"], 1);
    EXPECT_EQ(s["clock_off"], 1);
    EXPECT_EQ(s["per_day"].back()["day"], "2027-01-03");  // the wrong clock's day is the day received
}

// The report's machines for a few codes: among 65,536, so few are as many
// machines, with no room for doubt.
json few_machines(int codes, int no_code) {
    return {{"distinct", codes},      {"no_code", no_code},      {"estimated", codes},
            {"estimated_low", codes}, {"estimated_high", codes}, {"more_than", nullptr}};
}

// Five installations over two days and two versions.
std::vector<std::string> fixture_documents() {
    // The values given here are laid over those document_of supplies by itself, which is why a
    // document that names no status counts as a success and all five share one release.
    auto make = [](long timestamp, std::map<std::string, std::string> values) {
        installation run;
        run.timestamp = timestamp;
        run.values = std::move(values);
        return document_of(run);
    };
    // day1 is midnight UTC at the start of 2027-01-01. The tests store all these documents with
    // one receipt time, so their split over two days comes from the timestamp inside each
    // document.
    const long day1 = 1798761600, day2 = day1 + 86400;
    return {
        make(day1, {{"machine_code", "AAAA"}, {"install_time", "10"}}),
        make(day1 + 60, {{"machine_code", "AAAA"}, {"install_time", "NA"}, {"lang", "de_DE"}}),
        make(day1 + 120, {{"install_status", "cancel"},
                          {"current_dialog", "license"},
                          {"visited_dialogs", "welcome,license"},
                          {"machine_code", "4VQK"},
                          {"install_time", "NA"}}),
        make(day2, {{"install_status", "fail"},
                    {"current_dialog", "progress"},
                    {"visited_dialogs", "welcome,license,progress"},
                    {"machine_code", "4VQK"},
                    {"suite_version", "2026.2.0"},
                    {"install_time", "400"},
                    {"source", "internal"}}),
        make(day2 + 1, {{"install_status", "weird"},
                        {"machine_code", "BBBB"},
                        {"suite_version", "2026.2.0"},
                        {"product_name", "=cmd|' /C calc'!A0"},
                        {"install_time", ""}}),
    };
}

TEST_P(Store, summary_from_the_aggregates) {
    write(fixture_documents());
    json s = summary();
    EXPECT_EQ(s["documents"], 5);
    EXPECT_EQ(s["outcomes"], json({{"success", 2}, {"fail", 1}, {"cancel", 1}, {"NA", 1}}));
    EXPECT_EQ(s["per_day"], json::parse(R"([{"day":"2027-01-01","success":2,"fail":0,"cancel":1,"NA":0},
                                             {"day":"2027-01-02","success":0,"fail":1,"cancel":0,"NA":1}])"));
    EXPECT_EQ(s["versions"][0]["version"], "2026.1.0");
    EXPECT_EQ(s["versions"][0]["total"], 3);
    // 2026.2.0 twice, by two products: two rows, ties in the products' byte order.
    EXPECT_EQ(s["versions"][1], json::parse(R"({"product":"=cmd|' /C calc'!A0","version":"2026.2.0","total":1,
                                                "success":0,"fail":0,"cancel":0,"NA":1,"share":0.2})"));
    EXPECT_EQ(s["versions"][2], json::parse(R"({"product":"Kova Studio 2026","version":"2026.2.0","total":1,
                                                "success":0,"fail":1,"cancel":0,"NA":0,"share":0.2})"));
    // Shares of the failed and cancelled installations where they stopped, of
    // all installations elsewhere.
    EXPECT_EQ(s["stopped_at"], json::parse(R"([{"value":"license","count":1,"share":0.5},
                                                {"value":"progress","count":1,"share":0.5}])"));
    // The dialog where it stopped is not among those visited before it.
    EXPECT_EQ(s["visited_before_stop"], json::parse(R"([{"value":"welcome","count":2,"share":1.0},
                                                         {"value":"license","count":1,"share":0.5}])"));
    EXPECT_EQ(s["machines"], few_machines(2, 2));
    EXPECT_EQ(s["breakdowns"]["release"],
              json::parse(R"([{"value":"Debian GNU/Linux 12","count":5,"share":1.0}])"));
    EXPECT_EQ(s["breakdowns"]["lang"][0], json({{"value", "en_US"}, {"count", 4}, {"share", 0.8}}));
    EXPECT_EQ(s["breakdowns"]["source"], json::parse(R"([{"value":"external","count":4,"share":0.8},
                                                          {"value":"internal","count":1,"share":0.2}])"));
    EXPECT_EQ(s["breakdowns"]["cpu_vendor"][0]["value"], "GenuineIntel");
    EXPECT_EQ(s["products_present"], json::parse(R"([{"value":"kcc","count":5,"share":1.0},
                                                      {"value":"kmx","count":5,"share":1.0}])"));
    const json& install = s["times"]["install_time"];
    EXPECT_EQ(install["count"], 2);
    EXPECT_EQ(install["missing"], 3);  // "NA" twice and the empty text
    EXPECT_EQ(install["bins"], json::parse(R"([{"low":10.0,"high":15.0,"count":1,"min":10.0,"max":10.0},
                                               {"low":360.0,"high":420.0,"count":1,"min":400.0,"max":400.0}])"));
    EXPECT_EQ(install["median"], 10.0);
    // Five times of 42 s in the bin 30 to 45: the time itself, not the bin's middle.
    EXPECT_EQ(s["times"]["download_time"]["median"], 42.0);
}

// Install times through the store and the report: each percentile lies
// between times that were seen, and is exact where the extremes pin it.
TEST_P(Store, time_percentiles_come_from_observed_times) {
    struct percentile_case {
        const char* name;
        std::vector<std::string> times;
        double median, p90, p99;
    };
    const std::vector<percentile_case> cases = {
        {"one time", {"42"}, 42, 42, 42},
        {"ten equal times", std::vector<std::string>(10, "42"), 42, 42, 42},
        // Rounded to a tenth of a second, but never past the time itself.
        {"one time in hundredths", {"42.37"}, 42.37, 42.37, 42.37},
        {"spread inside one bin",
         {"31", "32", "33", "34", "35", "36", "37", "38", "39", "40"},
         35.5,
         39.1,
         39.9},
        {"across bins", {"12", "12", "12", "12", "12", "12", "12", "12", "12", "400"}, 12, 12, 400},
        {"in the last bin, which has no upper edge", {"200000", "250000"}, 225000, 245000, 249500},
    };
    for (const percentile_case& c : cases) {
        auto db = store_value(open_database(new_store(GetParam())));
        std::vector<prepared_document> documents;
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            installation run;
            run.timestamp += static_cast<long>(i);  // equal times, distinct documents
            run.values["install_time"] = c.times[i];
            documents.push_back(prepare_document(document_of(run), 1798761600, shipped_layout()));
        }
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        store_value(write_group(*db, group));
        const json install = summarise(*db, {})["times"]["install_time"];
        EXPECT_EQ(install["count"], c.times.size()) << c.name;
        EXPECT_DOUBLE_EQ(install["median"].get<double>(), c.median) << c.name;
        EXPECT_DOUBLE_EQ(install["p90"].get<double>(), c.p90) << c.name;
        EXPECT_DOUBLE_EQ(install["p99"].get<double>(), c.p99) << c.name;
    }
}

// A store as the first schema left it: its tables, and for each document the
// counts that version kept, which had no extremes. (The counts themselves
// are the same today.)
void write_as_version_1(const std::string& where, const std::vector<std::string>& bodies) {
    std::unique_ptr<database> db = names_postgresql(where) ? open_postgresql(where) : open_sqlite(where);
    store_value(prepare_schema(*db, 1));
    aggregate_deltas deltas;
    for (const std::string& body : bodies) {
        prepared_document d = prepare_document(body, 1798761600, shipped_layout());
        db->execute(
            "INSERT INTO documents (id, body, posts, first_received, last_received, day)"
            " VALUES ($1, $2, 1, $3, $3, $4)",
            {blob{d.id}, blob{d.body}, d.received, d.day});
        add_document(deltas, d.day, d.fields ? &*d.fields : nullptr);
        const std::string code = d.fields->machine_code.value_or("");
        db->execute(
            "INSERT INTO machines (day, product, version, code, n) VALUES ($1, $2, $3, $4, 1)"
            " ON CONFLICT (day, product, version, code) DO UPDATE SET n = machines.n + 1",
            {d.day, d.fields->product.value_or(""), d.fields->version.value_or(""), code});
        db->execute("INSERT INTO codes (code) VALUES ($1) ON CONFLICT (code) DO NOTHING", {code});
    }
    for (const auto& [k, delta] : deltas)
        db->execute("INSERT INTO agg (day, product, version, dim, value, n) VALUES ($1, $2, $3, $4, $5, $6)",
                    {k.day, k.product, k.version, k.dim, k.value, delta.n});
}

TEST_P(Store, upgrades_a_version_1_store_in_place) {
    auto at = [](long timestamp, const char* install_time, const char* code = "QWER") {
        installation run;
        run.timestamp = timestamp;
        run.values["install_time"] = install_time;
        run.values["machine_code"] = code;
        return document_of(run);
    };
    const long day1 = 1798761600, day2 = day1 + 86400;
    const std::string old_document = at(day1, "42");
    const std::string old_store = new_store(GetParam());
    write_as_version_1(old_store, {old_document, at(day1 + 1, "42", "ASDF"), at(day1 + 2, "42")});

    db_ = store_value(open_database(old_store));
    EXPECT_EQ(scalar("SELECT version FROM schema_version"), std::to_string(schema_version));
    json s = summary();
    EXPECT_EQ(s["documents"], 3);
    // The machine codes counted before the upgrade are counted after it.
    EXPECT_EQ(s["machines"]["distinct"], 2);
    // Counts kept before the upgrade have no extremes: read over the bin's edges.
    EXPECT_EQ(s["times"]["install_time"]["bins"],
              json::parse(R"([{"low":30.0,"high":45.0,"count":3,"min":null,"max":null}])"));
    EXPECT_EQ(s["times"]["install_time"]["median"], 37.5);

    // A repost of a stored document, a new one that adds to a row kept before
    // the upgrade, which must stay without extremes, and one in a row of its own.
    write({old_document, at(day1 + 3, "44", "ASDF"), at(day2, "100", "ZXCV")});
    s = summary();
    EXPECT_EQ(s["documents"], 5);
    EXPECT_EQ(s["duplicates"], 1);
    EXPECT_EQ(s["machines"]["distinct"], 3);
    report_filters second_day;
    second_day.since = "2027-01-02";
    EXPECT_EQ(summary(second_day)["machines"]["distinct"], 1);
    const json& install = s["times"]["install_time"];
    EXPECT_EQ(install["bins"], json::parse(R"([{"low":30.0,"high":45.0,"count":4,"min":null,"max":null},
                                               {"low":90.0,"high":120.0,"count":1,"min":100.0,"max":100.0}])"));
    EXPECT_EQ(install["median"], 39.4);  // five eighths into the bin 30 to 45, from its edges
    EXPECT_EQ(install["p90"], 100.0);

    // A copy makes the counts anew from the documents, extremes and all.
    const std::string copy = new_store(GetParam());
    store_value(copy_store(old_store, copy, shipped_layout()));
    const json copied = summarise(*store_value(open_database(copy)), {})["times"]["install_time"];
    EXPECT_EQ(copied["bins"][0]["min"], 42.0);
    EXPECT_EQ(copied["bins"][0]["max"], 44.0);
}

TEST_P(Store, filters_by_day_product_and_version) {
    write(fixture_documents());
    report_filters day2;
    day2.since = "2027-01-02";
    json s = summary(day2);
    EXPECT_EQ(s["documents"], 2);
    EXPECT_EQ(s["filters"]["since"], "2027-01-02");
    EXPECT_TRUE(s["filters"]["until"].is_null());
    EXPECT_EQ(s["machines"], few_machines(1, 1));

    report_filters day1;
    day1.until = "2027-01-01";
    day1.version = "2026.1.0";
    EXPECT_EQ(summary(day1)["documents"], 3);
    report_filters product;
    product.product = "=cmd|' /C calc'!A0";
    EXPECT_EQ(summary(product)["outcomes"]["NA"], 1);
    report_filters none;
    none.since = "2030-01-01";
    json empty = summary(none);
    EXPECT_EQ(empty["documents"], 0);
    EXPECT_TRUE(empty["times"]["install_time"]["median"].is_null());
    EXPECT_EQ(empty["per_day"], json::array());

    // A name longer than the counts keep of it is found by the whole name,
    // as a reader copies it from the document.
    installation long_named;
    const std::string long_name(300, 'L');
    long_named.values["product_name"] = long_name;
    write({document_of(long_named)});
    report_filters whole;
    whole.product = long_name;
    json found = summary(whole);
    EXPECT_EQ(found["documents"], 1);
    EXPECT_EQ(found["filter_matched"], true);
}

TEST_P(Store, reopening_keeps_the_schema_and_the_data) {
    write({document_of({})});
    db_.reset();
    db_ = store_value(open_database(where_));
    EXPECT_EQ(scalar("SELECT version FROM schema_version"), std::to_string(schema_version));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_version"), "1");
    EXPECT_EQ(summary()["documents"], 1);
    db_->execute("UPDATE schema_version SET version = 99");
    EXPECT_TRUE(store_refused(open_database(where_)));
}

// Collectors started together on one new store (several behind a load
// balancer, say) each create the schema: every one must start.
TEST_P(Store, collectors_starting_together_on_a_new_store_all_open_it) {
    for (int trial = 0; trial < 5; ++trial) {
        std::string fresh = new_store(GetParam());
        std::atomic<bool> go{false};
        std::vector<std::string> faults(2);
        std::vector<std::thread> starting;
        for (std::size_t i = 0; i < faults.size(); ++i)
            starting.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                faults[i] = open_database(fresh).error;
            });
        go = true;
        for (auto& t : starting) t.join();
        for (const auto& fault : faults) EXPECT_EQ(fault, "") << "trial " << trial;
        EXPECT_EQ(store_value(open_database(fresh))->query("SELECT COUNT(*) FROM schema_version")[0][0], "1");
    }
}

TEST_P(Store, copy_to_the_other_engine_gives_the_same_report) {
    auto bodies = fixture_documents();
    bodies.push_back(bodies[0]);
    bodies.push_back("not json");
    write(bodies);
    std::string other = new_store(GetParam() == "sqlite" ? "postgresql" : "sqlite");
    if (other.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    EXPECT_EQ(store_value(copy_store(where_, other, shipped_layout())), 6u);
    auto copied = store_value(open_database(other));
    // The copy is counted when it ends; the source, written here without
    // the follower, is all tail: the reports agree but for that.
    json source = summary(), copy = summarise(*copied, {});
    EXPECT_EQ(copy["uncounted"], 0);
    EXPECT_EQ(source["uncounted"], 6);
    source.erase("uncounted");
    copy.erase("uncounted");
    EXPECT_EQ(copy, source);
    EXPECT_EQ(summarise(*copied, {})["duplicates"], 1);
}

// The engine's name becomes the last part of each test's name, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, Store, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
