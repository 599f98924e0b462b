// The numbers a publisher acts on, from installations that the real plug-in
// posted through userstat-host to the real collector, on both engines: why
// failed and cancelled installations failed, the prerequisites' states,
// products apart and their versions, and the mode, action and integration
// breakdowns. Each is worked out here again from the documents as posted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include "collector/copy_store.h"
#include "collector/document/prepared_document.h"
#include "collector/layout/layout.h"
#include "collector/report/periods.h"
#include "collector/store/count_follower.h"
#include "collector/store/database.h"
#include "collector/store/prune.h"
#include "collector/store/schema.h"
#include "collector/store/stored_counts.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/store_answer.h"

namespace {

using nlohmann::json;

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The variables of one installation, beside the example's typical ones.
using variables = std::map<std::string, std::string>;

std::string units_of(int count, const char* code) {
    std::string list;
    for (int i = 0; i < count; ++i) list += (i ? ",u" : "u") + std::to_string(100 + i) + ":" + code;
    return list;
}

const std::string hostile_product = "=cmd|' /C calc'!A0";

// Failed and cancelled installations with unit codes and prerequisites, two
// products that share a version, values that are no list of name:value
// items, a list longer than the items that count, a name longer than a
// count key, and values that would run in a page or a terminal.
std::vector<variables> fixture_installations() {
    return {
        {},
        {{"KOVA_EXIT_CODE", "1"},
         {"KOVA_USER_STAT_UNITS_RETCODES", "kcc:0,kmx:3,kdb:0"},
         {"KOVA_USER_STAT_PREREQS", "disk_space:ok,32bit_libs:missing"}},
        {{"KOVA_EXIT_CODE", "4"},
         {"KOVA_MODE", "download"},
         {"KOVA_USER_STAT_UNITS_RETCODES", "kcc:0,kmx:3,kdb:2"},
         {"KOVA_USER_STAT_PREREQS", "disk_space:low,32bit_libs:missing"},
         {"KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE", "plugin"}},
        {{"SUITE_NAME", "Kova Lite ${SUITE_YEAR}"},
         {"KOVA_EXIT_CODE", "2"},
         {"KOVA_USER_STAT_UNITS_RETCODES", "kcc:1"},
         {"KOVA_USER_STAT_PREREQS", "disk_space:ok"}},
        {{"SUITE_NAME", "Kova Lite ${SUITE_YEAR}"},
         {"KOVA_USER_STAT_PREREQS", "disk_space:low"},
         {"KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE", ""}},
        {{"KOVA_EXIT_CODE", "1"},
         {"KOVA_USER_STAT_UNITS_RETCODES", "garbage"},
         {"KOVA_USER_STAT_PREREQS", "disk_space=ok"}},
        {{"KOVA_USER_STAT_PREREQS", "not a list"}, {"KOVA_USER_STAT_UNITS_RETCODES", ":3"}},
        {{"SUITE_NAME", hostile_product},
         {"KOVA_EXIT_CODE", "1"},
         {"KOVA_MODE", "<script>alert(1)</script>"},
         {"KOVA_USER_STAT_UNITS_RETCODES",
          "<img src=x onerror=alert(1)>:1,\x1b[2Jclear:9,=HYPERLINK(\"x\"):2,ключ:1,kcc:0"},
         {"KOVA_USER_STAT_PREREQS", "\"quoted\":<b>bold</b>,a,b:c:d"}},
        {{"KOVA_EXIT_CODE", "4"}, {"KOVA_USER_STAT_UNITS_RETCODES", units_of(70, "1")}},
        {{"KOVA_EXIT_CODE", "1"},
         {"KOVA_USER_STAT_UNITS_RETCODES", std::string(300, 'n') + ":5,kcc:1"},
         {"KOVA_USER_STAT_PREREQS", "disk_space:ok,32bit_libs:ok"}},
        {{"SUITE_VERSION", "2026.2.0"}, {"KOVA_EXIT_CODE", "1"}, {"KOVA_USER_STAT_UNITS_RETCODES", "kcc:0"}},
        {{"SUITE_VERSION", "2026.2.0"}, {"KOVA_USER_STAT_PREREQS", "disk_space:ok,gpu:missing"}},
    };
}

// One installation through userstat-host, posting to `url`: the document
// it posted, as it left it in its temporary folder.
std::string install(const std::string& url, const variables& values, int n) {
    const std::string vars = scratch_path("installation" + std::to_string(n) + ".vars");
    {
        std::ofstream out(vars, std::ios::binary);
        for (const auto& [name, value] : values) out << name << '=' << value << '\n';
    }
    int status = 0;
    const std::string out =
        output_of("'" USERSTAT_HOST_PROGRAM "' --plugin '" USERSTAT_PLUGIN_LIBRARY
                  "' --templates '" EXAMPLES_DIR "' --vars '" EXAMPLES_DIR "/gui-success.vars' --vars '" +
                      vars + "' --set INSTALL_STATISTICS_SERVER_ADDRESS=" + url,
                  status);
    EXPECT_NE(out.find("send_user_stat returned 0"), std::string::npos) << out;
    std::smatch folder;
    if (!std::regex_search(out, folder, std::regex("temporary folder (\\S+)"))) {
        ADD_FAILURE() << out;
        return "";
    }
    const std::string document = file_bytes(folder[1].str() + "/stat_data.json");
    std::system(("rm -rf '" + folder[1].str() + "'").c_str());
    return document;
}

json report_of(const std::string& db, const char* format = "json") {
    int status = 0;
    const std::string out =
        output_of("'" + collector_program() + "' report --db '" + db + "' --format " + format, status);
    EXPECT_EQ(status, 0) << out;
    if (std::string(format) != "json") return out;
    return json::parse(out, nullptr, false);
}

// What the documents as posted give, worked out here with the caps the
// collector applies: 64 distinct items of a list, items cut to 256 bytes
// (the fixture's long name is ASCII), a value that is no list of items
// counted once as unreadable.
struct expected_numbers {
    std::int64_t failures_of = 0;
    std::map<std::pair<std::string, std::string>, std::int64_t> failed_units, failed_prereqs, prereq_states;
    std::int64_t units_unreadable = 0, failed_prereqs_unreadable = 0, prereqs_unreadable = 0;
    std::int64_t failed_units_more = 0;
    std::map<std::string, std::map<std::string, std::int64_t>> products;  // product -> outcome -> count
    std::map<std::pair<std::string, std::string>, std::int64_t> versions;
    std::map<std::string, std::map<std::string, std::int64_t>> breakdowns;
};

// An item as counted: its name and value as the key cut to 256 bytes holds
// them, and its value whole.
struct item {
    std::string name, value, whole_value;
};
struct items {
    bool readable = true;
    bool more = false;
    std::vector<item> named;
};

items items_of(const std::string& list) {
    items out;
    std::set<std::string> seen;
    std::stringstream in(list);
    std::string text;
    while (std::getline(in, text, ',')) {
        if (text.empty()) continue;
        const std::size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return {false, false, {}};
        const std::string key = text.substr(0, 256);
        if (seen.count(key)) continue;
        if (seen.size() == 64) {
            out.more = true;
            continue;
        }
        seen.insert(key);
        const std::size_t cut = key.find(':');
        out.named.push_back({key.substr(0, cut), cut == std::string::npos ? "" : key.substr(cut + 1),
                             text.substr(colon + 1)});
    }
    return out;
}

expected_numbers expected_from(const std::vector<std::string>& documents) {
    const userstat_collector::layout where = userstat_collector::shipped_layout();
    expected_numbers e;
    for (const std::string& text : documents) {
        const json document = json::parse(text);
        auto value = [&](const char* key) -> std::optional<std::string> {
            const json& member = document.at(where.at(key));
            if (member.is_null()) return std::nullopt;
            return member.get<std::string>();
        };
        std::string outcome = value("install_status").value_or("NA");
        if (outcome != "success" && outcome != "fail" && outcome != "cancel") outcome = "NA";
        const bool failed = outcome == "fail" || outcome == "cancel";
        const std::string product = value("product_name").value_or("");
        e.products[product][outcome]++;
        e.versions[{product, value("suite_version").value_or("")}]++;
        for (const char* dim : {"mode", "action", "integration_type"})
            if (auto v = value(dim)) e.breakdowns[dim][*v]++;
        if (failed) ++e.failures_of;
        const std::string units = value("units_retcodes").value_or("");
        if (failed && !units.empty()) {
            items listed = items_of(units);
            if (!listed.readable) ++e.units_unreadable;
            for (const item& unit : listed.named)
                if (unit.whole_value != "0") e.failed_units[{unit.name, unit.value}]++;
            if (listed.more) ++e.failed_units_more;
        }
        const std::string prereqs = value("prereqs").value_or("");
        if (prereqs.empty()) continue;
        items listed = items_of(prereqs);
        if (!listed.readable) {
            ++e.prereqs_unreadable;
            if (failed) ++e.failed_prereqs_unreadable;
        }
        for (const item& prereq : listed.named) {
            e.prereq_states[{prereq.name, prereq.value}]++;
            if (failed && prereq.whole_value != "ok") e.failed_prereqs[{prereq.name, prereq.value}]++;
        }
    }
    return e;
}

std::map<std::pair<std::string, std::string>, std::int64_t> pairs_of(const json& list, const char* first,
                                                                     const char* second) {
    std::map<std::pair<std::string, std::string>, std::int64_t> out;
    for (const json& entry : list) out[{entry[first], entry[second]}] += entry["count"].get<std::int64_t>();
    return out;
}

// The day of a document's own timestamp, in UTC, which it counts on when
// posted at once.
std::string day_of_seconds(std::int64_t seconds) {
    return userstat_collector::day_shifted("1970-01-01", seconds / 86400);
}

// The report's installations, success rate, shares and installations by day
// and version, worked out from the documents as posted.
void expect_spread(const json& s, const std::vector<std::string>& documents) {
    const userstat_collector::layout where = userstat_collector::shipped_layout();
    std::map<std::string, std::int64_t> outcomes;
    using version_key = std::pair<std::string, std::string>;
    std::map<version_key, std::int64_t> totals;
    std::map<std::string, std::map<version_key, std::int64_t>> days;
    for (const std::string& text : documents) {
        const json document = json::parse(text);
        auto value = [&](const char* key) {
            const json& member = document.at(where.at(key));
            return member.is_string() ? member.get<std::string>() : std::string();
        };
        std::string outcome = value("install_status");
        if (outcome != "success" && outcome != "fail" && outcome != "cancel") outcome = "NA";
        ++outcomes[outcome];
        const version_key version{value("product_name"), value("suite_version")};
        ++totals[version];
        ++days[day_of_seconds(document.at(where.at("timestamp")).get<std::int64_t>())][version];
    }
    const auto installations = static_cast<std::int64_t>(documents.size());
    EXPECT_EQ(s["installations"], installations);
    const std::int64_t failed = outcomes["fail"] + outcomes["cancel"], known = outcomes["success"] + failed;
    EXPECT_EQ(s["success_rate"],
              json({{"rate", known ? json(static_cast<double>(outcomes["success"]) / known) : json(nullptr)},
                    {"known", known},
                    {"na", outcomes["NA"]}}));

    auto expect_shares = [](const json& list, std::int64_t of, const std::string& name) {
        for (const json& entry : list) {
            const json& count = entry.contains("count") ? entry["count"] : entry["total"];
            EXPECT_EQ(entry["share"], count.get<double>() / static_cast<double>(of)) << name << ' ' << entry;
        }
    };
    expect_shares(s["failures"]["units"], failed, "failure units");
    expect_shares(s["failures"]["prerequisites"], failed, "failure prerequisites");
    expect_shares(s["stopped_at"], failed, "stopped_at");
    for (const char* list : {"prerequisite_states", "products", "versions", "products_present"})
        expect_shares(s[list], installations, list);
    for (const char* dim : {"mode", "action", "integration_type", "lang"})
        expect_shares(s["breakdowns"][dim], installations, dim);

    // Fewer than eight versions: each a series, none as "other".
    std::vector<std::pair<version_key, std::int64_t>> ranked(totals.begin(), totals.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    ASSERT_LE(ranked.size(), 8u);
    json series = json::array();
    for (const auto& [version, total] : ranked)
        series.push_back({{"product", version.first},
                          {"version", version.second},
                          {"total", total},
                          {"share", static_cast<double>(total) / installations}});
    json rows = json::array();
    for (std::int64_t day = userstat_collector::days_after("1970-01-01", days.begin()->first) * 86400;
         day_of_seconds(day) <= days.rbegin()->first; day += 86400) {
        json counts = json::array();
        for (const auto& entry : ranked) counts.push_back(days[day_of_seconds(day)][entry.first]);
        rows.push_back({{"period", day_of_seconds(day)}, {"counts", counts}});
    }
    EXPECT_EQ(s["by_period"], json({{"unit", "day"}, {"series", series}, {"rows", rows}}));
    // No period before a view open at both ends, and no filter to miss.
    EXPECT_TRUE(s["previous"].is_null());
    EXPECT_TRUE(s["change"].is_null());
    EXPECT_EQ(s["filter_matched"], true);
}

void expect_numbers(const json& s, const expected_numbers& e) {
    EXPECT_EQ(s["failures_of"], e.failures_of);
    EXPECT_EQ(pairs_of(s["failures"]["units"], "unit", "code"), e.failed_units);
    EXPECT_EQ(pairs_of(s["failures"]["prerequisites"], "name", "state"), e.failed_prereqs);
    EXPECT_EQ(s["failures"]["unreadable"]["units_retcodes"], e.units_unreadable);
    EXPECT_EQ(s["failures"]["unreadable"]["prereqs"], e.failed_prereqs_unreadable);
    EXPECT_EQ(s["more_items"]["failure_units"], e.failed_units_more);
    EXPECT_EQ(pairs_of(s["prerequisite_states"], "name", "state"), e.prereq_states);
    EXPECT_EQ(s["prerequisite_states_unreadable"], e.prereqs_unreadable);

    std::map<std::string, std::map<std::string, std::int64_t>> products;
    for (const json& row : s["products"]) {
        std::map<std::string, std::int64_t>& outcomes = products[row["product"]];
        std::int64_t total = 0;
        for (const char* name : {"success", "fail", "cancel", "NA"}) {
            if (row[name].get<std::int64_t>() > 0) outcomes[name] = row[name];
            total += row[name].get<std::int64_t>();
        }
        EXPECT_EQ(row["total"], total) << row;
        const std::int64_t known = row["success"].get<std::int64_t>() + row["fail"].get<std::int64_t>() +
                                   row["cancel"].get<std::int64_t>();
        if (known == 0)
            EXPECT_TRUE(row["success_rate"].is_null()) << row;
        else
            EXPECT_DOUBLE_EQ(row["success_rate"].get<double>(), row["success"].get<double>() / known) << row;
    }
    EXPECT_EQ(products, e.products);
    for (std::size_t i = 1; i < s["products"].size(); ++i)
        EXPECT_GE(s["products"][i - 1]["total"], s["products"][i]["total"]);

    std::map<std::pair<std::string, std::string>, std::int64_t> versions;
    for (const json& row : s["versions"]) versions[{row["product"], row["version"]}] = row["total"];
    EXPECT_EQ(versions, e.versions);

    for (const auto& [dim, counts] : e.breakdowns) {
        std::map<std::string, std::int64_t> reported;
        for (const json& entry : s["breakdowns"][dim]) reported[entry["value"]] = entry["count"];
        EXPECT_EQ(reported, counts) << dim;
    }
}

// One document as the writer leaves it, not counted yet: its counts come
// off the count tables and its counted posts go back to 0.
void uncount_one(userstat_collector::database& db) {
    using namespace userstat_collector;
    const sql_row row = db.query("SELECT id, " + counted_columns() +
                                 " FROM documents WHERE parse_error IS NULL ORDER BY id LIMIT 1")[0];
    const sql_row columns(row.begin() + 1, row.end());
    stored_counts counts;
    add_stored_posts(counts, columns, 0, posts_of(columns));
    const std::string key = " WHERE day = $1 AND product = $2 AND version = $3";
    for (const auto& [k, delta] : counts.deltas) {
        db.execute("UPDATE agg SET n = n - $6" + key + " AND dim = $4 AND value = $5",
                   {k.day, k.product, k.version, k.dim, k.value, delta.n});
    }
    for (const auto& [k, n] : counts.machines) {
        const auto& [code, day, product, version] = k;
        db.execute("UPDATE machines SET n = n - $5" + key + " AND code = $4",
                   {day, product, version, code, n});
    }
    db.execute("DELETE FROM agg WHERE n <= 0");
    db.execute("DELETE FROM machines WHERE n <= 0");
    db.execute("UPDATE documents SET counted_posts = 0 WHERE id = $1", {blob{row[0].value_or("")}});
}

class PublisherNumbers : public ::testing::TestWithParam<std::string> {
  protected:
    // The fixture's installations posted to a collector on a new store, which
    // is stopped again when they are in.
    void SetUp() override {
        db_ = new_store(GetParam());
        if (db_.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        collector_process collector({"--db", db_, "--listen", "127.0.0.1:0", "--no-dashboard"});
        ASSERT_GT(collector.port(), 0) << collector.log();
        const std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
        int n = 0;
        for (const variables& values : fixture_installations()) posted_.push_back(install(url, values, ++n));
        // While the collector runs, some may still be in the follower's tail.
        running_ = report_of(db_);
        collector.signal(SIGTERM);
        ASSERT_EQ(collector.wait(), 0) << collector.log();
    }

    std::string db_;
    std::vector<std::string> posted_;
    json running_;
};

TEST_P(PublisherNumbers, every_number_is_the_posted_documents_own) {
    const json s = report_of(db_);
    ASSERT_EQ(s["documents"], posted_.size()) << s;
    EXPECT_EQ(s["uncounted"], 0);
    const expected_numbers e = expected_from(posted_);
    // The fixture holds what it is made for.
    ASSERT_EQ(e.products.size(), 3u);
    ASSERT_GT(e.units_unreadable, 0);
    ASSERT_GT(e.prereqs_unreadable, e.failed_prereqs_unreadable);
    ASSERT_GT(e.failed_prereqs_unreadable, 0);
    ASSERT_EQ(e.failed_units_more, 1);
    expect_numbers(s, e);
    expect_spread(s, posted_);
    // The tail, read by the report while the collector ran, gives the same.
    json running = running_;
    running.erase("uncounted");
    json stopped = s;
    stopped.erase("uncounted");
    EXPECT_EQ(running, stopped);

    // The text and CSV forms give the same rows, hostile values shown inert.
    const std::string csv = report_of(db_, "csv");
    EXPECT_NE(
        csv.find("failure_units,kmx:3,count," + std::to_string(e.failed_units.at({"kmx", "3"})) + "\r\n"),
        std::string::npos)
        << csv;
    EXPECT_NE(csv.find("products,'" + hostile_product + ",total,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("versions,Kova Lite 2026 2026.1.0,total,2\r\n"), std::string::npos) << csv;
    const std::string text = report_of(db_, "text");
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_NE(text.find("prerequisite_states\n"), std::string::npos) << text;
}

// A store that the collector before these columns left (version 4: no
// columns for them, none of their counts) is filled from the kept bodies on
// upgrade, and then reports what the store filled afresh reported.
TEST_P(PublisherNumbers, an_upgraded_store_reports_what_a_fresh_one_does) {
    json fresh = report_of(db_);
    {
        std::unique_ptr<userstat_collector::database> db =
            store_value(userstat_collector::open_database(db_));
        uncount_one(*db);
        for (const char* column : {"units_retcodes", "prereqs", "integration_type", "action"})
            db->execute(std::string("ALTER TABLE documents DROP COLUMN ") + column);
        db->execute(
            "DELETE FROM agg WHERE dim IN ('mode', 'action', 'integration_type', 'failed_unit',"
            " 'failed_unit_more', 'failed_unit_unreadable', 'failed_prereq', 'failed_prereq_more',"
            " 'failed_prereq_unreadable', 'prereq_state', 'prereq_state_more', 'prereq_state_unreadable')");
        db->execute("UPDATE schema_version SET version = 4");
    }
    std::unique_ptr<userstat_collector::database> upgraded =
        store_value(userstat_collector::open_database(db_));
    EXPECT_EQ(*upgraded->query("SELECT version FROM schema_version")[0][0],
              std::to_string(userstat_collector::schema_version));
    json again = report_of(db_);
    EXPECT_EQ(again["uncounted"], 1);
    // Once the follower counts the document left in the tail.
    EXPECT_EQ(store_value(userstat_collector::count_all(*upgraded)), 1u);
    upgraded.reset();
    json counted = report_of(db_);
    EXPECT_EQ(counted["uncounted"], 0);
    for (json* s : {&fresh, &again, &counted}) s->erase("uncounted");
    EXPECT_EQ(again, fresh);
    EXPECT_EQ(counted, fresh);
    expect_numbers(counted, expected_from(posted_));
    expect_spread(counted, posted_);
}

// Retention takes the new counts off with the documents it removes, and a
// copy counts them again from the bodies: both give the numbers of the
// documents they keep.
TEST_P(PublisherNumbers, prune_and_copy_keep_the_numbers_of_the_documents_kept) {
    std::vector<std::string> kept;
    {
        std::unique_ptr<userstat_collector::database> db =
            store_value(userstat_collector::open_database(db_));
        for (std::size_t i = 0; i < posted_.size(); ++i) {
            if (i % 2 == 0) {
                kept.push_back(posted_[i]);
                continue;
            }
            db->execute("UPDATE documents SET last_received = 0 WHERE id = $1",
                        {userstat_collector::blob{userstat_collector::sha256_of(posted_[i])}});
        }
        EXPECT_EQ(store_value(userstat_collector::prune_before(*db, "2000-01-01")).documents,
                  posted_.size() - kept.size());
    }
    json pruned = report_of(db_);
    ASSERT_EQ(pruned["documents"], kept.size());
    expect_numbers(pruned, expected_from(kept));
    expect_spread(pruned, kept);

    const std::string copy = new_store(GetParam());
    userstat_collector::copy_store(db_, copy, userstat_collector::shipped_layout());
    json copied = report_of(copy);
    expect_numbers(copied, expected_from(kept));
    expect_spread(copied, kept);
    for (json* s : {&pruned, &copied}) s->erase("uncounted");
    EXPECT_EQ(copied, pruned);
}

INSTANTIATE_TEST_SUITE_P(Engines, PublisherNumbers, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
