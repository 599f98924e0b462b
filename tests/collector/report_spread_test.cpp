// The report's spread and trends on both engines: installations by period
// and version, the share of every counted entry, the success rate with its
// denominator, the period before and the change, and whether a filter
// matched. Each number is computed here from the installations posted, and
// the report gives the same with the documents counted or still in the tail.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "collector/document/prepared_document.h"
#include "collector/report/formats.h"
#include "collector/report/summary.h"
#include "collector/store/count_follower.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/store_answer.h"

using namespace userstat_collector;
using nlohmann::json;

namespace {

// fleet() builds one fixed list of installations, body_of() turns each into a document, and the
// fixture Spread writes them all to two databases of the engine under test. The tests send filters
// through the fixture's summary(), which insists that both databases give the same report, and
// compare it with what view_of(), outcomes(), codes() and by_period_expected() work out from the
// same list. The order has to be write, count, then report. The last test needs no database: it
// formats a hand-written summary as text and CSV.
constexpr long day_seconds = 86400;
constexpr long first_day = 1797724800;  // 2026-12-20, a Sunday

// One posted installation as the test knows it.
struct posted {
    int day;  // after first_day
    std::string product, version, status, code;
};

// Formats in UTC through gmtime_r, so the time zone of the machine cannot move a day. The ten
// characters and the closing zero fit the sixteen bytes.
std::string day_text(long seconds) {
    std::time_t when = seconds;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// The ISO week of a day counted from the epoch, worked out from its
// Thursday, whose year is the week's.
std::string iso_week(long days) {
    // Gives 0 for Monday to 6 for Sunday. Day 0 gives 3, and first_day is day 20807, where 20810 %
    // 7 = 6. A day well before the epoch would give a negative remainder, so this holds for later
    // days only.
    const long monday_based = (days + 3) % 7;  // 1970-01-01 was a Thursday
    const long thursday = days - monday_based + 3;
    std::time_t when = thursday * day_seconds;
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    // 1 January 2027 is day 20819, a Friday (4), so its Thursday is day 20818, 31 December 2026.
    // That has tm_yday 364, and 364 / 7 + 1 = 53 under the year 2026.
    std::snprintf(text, sizeof text, "%04d-W%02d", parts.tm_year + 1900, parts.tm_yday / 7 + 1);
    return text;
}

// Day 12 is 1 January 2027 and gives 2026-W53 by week, 2027-01 by month and 2027-01-01 by day. A
// unit that is neither week nor month falls through to the day.
std::string period_expected(int day, const std::string& unit) {
    const long days = first_day / day_seconds + day;
    const std::string text = day_text(days * day_seconds);
    if (unit == "week") return iso_week(days);
    if (unit == "month") return text.substr(0, 7);
    return text;
}

// Forty-four installations on 24 days over the turn of the year (ISO week
// 2026-W53 runs from 28 December to 3 January 2027), none from 30 December
// to 2 January, in two products that share their eight versions: sixteen
// series, of which eight are shown apart.
std::vector<posted> fleet() {
    // Read by i % 6, so 44 runs give 23 successes, 7 failures, 7 cancellations and 7 of "weird",
    // which is none of the known outcomes and has to be counted as NA. The success rate of them
    // all is 23 / 37.
    const char* const statuses[] = {"success", "success", "fail", "cancel", "weird", "success"};
    std::vector<posted> runs;
    for (int i = 0; i < 44; ++i) {
        posted p;
        // 7 and 24 have no common factor, so i from 0 to 23 meets each day once and the other
        // twenty runs go round again. The documents are therefore not written in the order of
        // their days.
        p.day = (i * 7) % 24;
        // The moved runs join those already on days 20 to 23: i = 22 gives 154 % 24 = 10 and so
        // day 20, where i = 20 falls as well. The empty days make the report show periods of
        // zeros.
        if (p.day >= 10 && p.day < 14) p.day += 10;  // no installation on days 10 to 13
        // Lite gets 15 runs and Studio 29. Even the smallest version, runs 42 and 43, has one of
        // each product, which is what makes sixteen series out of eight versions.
        p.product = i % 3 == 0 ? "Lite" : "Studio";
        // Versions 0 to 7 of 9, 8, 7 ... 2 installations.
        int version = 0;
        // For i = 20, left goes 20, 11, 3 while size goes 9, 8, 7: two full versions are passed
        // and the run gets version 2. The sizes 9 down to 2 add up to 44, so run 43 is the last of
        // version 7.
        for (int left = i, size = 9; left >= size && size > 1; left -= size, --size) ++version;
        p.version = "2026." + std::to_string(version) + ".0";
        p.status = statuses[i % 6];
        // Thirteen codes, MAQK to MMQK, which both products share: runs 0 and 13 have the same
        // code, one in Lite and one in Studio.
        p.code = std::string("M") + static_cast<char>('A' + i % 13) + "QK";
        runs.push_back(p);
    }
    return runs;
}

std::string body_of(const posted& p) {
    installation run;
    // One hour past midnight UTC keeps the run on its day. SetUp passes the same second as the
    // time received, so both times name the same day.
    run.timestamp = first_day + p.day * day_seconds + 3600;
    run.values = {{"product_name", p.product},
                  {"suite_version", p.version},
                  {"install_status", p.status},
                  {"machine_code", p.code},
                  {"current_dialog", "license"}};
    return document_of(run);
}

// The runs of a view, by its days and product.
std::vector<posted> view_of(const std::vector<posted>& runs, int since, int until,
                            const std::string& product = "") {
    // Both ends belong to the view, and an empty product lets every product through.
    std::vector<posted> kept;
    for (const posted& p : runs)
        if (p.day >= since && p.day <= until && (product.empty() || p.product == product)) kept.push_back(p);
    return kept;
}

struct outcome_counts {
    std::int64_t success = 0, fail = 0, cancel = 0, na = 0;
};
// The nested choice yields one of the four counters itself, which the ++ then raises. That works
// because all four have the same type; with mixed types the choice would be a temporary value and
// would not compile. Any other status ends in na.
outcome_counts outcomes(const std::vector<posted>& runs) {
    outcome_counts c;
    for (const posted& p : runs)
        (p.status == "success"  ? c.success
         : p.status == "fail"   ? c.fail
         : p.status == "cancel" ? c.cancel
                                : c.na)++;
    return c;
}

// Runs counted as na stay out of the denominator. With no known outcome the rate is null, since 0
// would read as if every run had failed.
json rate_of(const outcome_counts& c) {
    const std::int64_t known = c.success + c.fail + c.cancel;
    return known ? json(static_cast<double>(c.success) / known) : json(nullptr);
}

// The set takes a code once however many runs carry it: the whole fleet has 44 runs and 13 codes.
std::int64_t codes(const std::vector<posted>& runs) {
    std::set<std::string> seen;
    for (const posted& p : runs) seen.insert(p.code);
    return static_cast<std::int64_t>(seen.size());
}

// by_period as the report should give it for the runs of a view.
json by_period_expected(const std::vector<posted>& runs, const std::string& unit, std::size_t shown = 8) {
    // The map's order, by product and then version, is the order that series with equal totals
    // keep after the sort.
    std::map<std::pair<std::string, std::string>, std::int64_t> totals;
    for (const posted& p : runs) ++totals[{p.product, p.version}];
    std::vector<std::pair<std::pair<std::string, std::string>, std::int64_t>> ranked(totals.begin(),
                                                                                     totals.end());
    // Has to be stable for equal totals to stay in order. Studio 2026.0.0 leads with 6, and the
    // four series of 3 come as Lite 2026.0.0, Lite 2026.1.0, Studio 2026.4.0 and Studio 2026.5.0.
    // The eight series after them add up to 12.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    json series = json::array();
    std::map<std::pair<std::string, std::string>, std::size_t> column;
    std::int64_t other = 0;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        if (i < shown) {
            // The place of a series in the list is also its column in every row.
            column[ranked[i].first] = i;
            series.push_back({{"product", ranked[i].first.first},
                              {"version", ranked[i].first.second},
                              {"total", ranked[i].second},
                              {"share", static_cast<double>(ranked[i].second) / runs.size()}});
        } else
            other += ranked[i].second;
    }
    // Taken before the entry for the rest is appended, so its column is added by hand: 8 + 1 for
    // the whole fleet. Without a rest there is no extra column.
    const std::size_t columns = series.size() + (other ? 1 : 0);
    if (other)
        series.push_back(
            {{"other", true}, {"total", other}, {"share", static_cast<double>(other) / runs.size()}});
    std::map<std::string, std::vector<std::int64_t>> rows;
    // Reads the first run, so runs must not be empty. The check of views without installations
    // writes its expected value out instead of calling this.
    int first = runs.front().day, last = runs.front().day;
    for (const posted& p : runs) first = std::min(first, p.day), last = std::max(last, p.day);
    // Gives each period from the first installation to the last a row of zeros, so that empty
    // periods are listed too. The days of one week or month assign the same row again, so this
    // loop must end before the counting starts.
    for (int day = first; day <= last; ++day) rows[period_expected(day, unit)].assign(columns, 0);
    for (const posted& p : runs) {
        // A series without a column was ranked past the shown ones. The rest is then above zero,
        // so the last column is there for it.
        auto found = column.find({p.product, p.version});
        ++rows[period_expected(p.day, unit)][found == column.end() ? columns - 1 : found->second];
    }
    json listed = json::array();
    // The map sorts periods as text, which is also their order in time: 2026-12-31 before
    // 2027-01-01, and 2026-W53 before 2027-W01.
    for (const auto& [period, counts] : rows) listed.push_back({{"period", period}, {"counts", counts}});
    return {{"unit", unit}, {"series", series}, {"rows", listed}};
}

// GoogleTest calls SetUp before each test, so each fills its own pair of stores with 46 documents:
// the 44 installations and two bodies that are not JSON.
class Spread : public ::testing::TestWithParam<std::string> {
  protected:
    // The same installations in two stores: one counted by the follower,
    // one whose documents all wait in the tail.
    void SetUp() override {
        // An empty name from new_store skips the test. GTEST_SKIP returns from SetUp, so nothing
        // is written to a database that was not opened.
        for (auto* db : {&counted_, &tail_}) {
            const std::string where = new_store(GetParam());
            if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
            *db = store_value(open_database(where));
        }
        runs_ = fleet();
        for (auto* db : {&counted_, &tail_}) {
            for (const posted& p : runs_) write(**db, body_of(p), first_day + p.day * day_seconds + 3600);
            // Bodies that are not JSON are kept but are no installations.
            write(**db, "not json at all", first_day + 3600);
            write(**db, "{broken", first_day + 3600);
        }
        // Has to follow every write. A document written later would wait in the tail, and
        // summary() expects this store to have nothing uncounted.
        count_all(*counted_);
    }

    static void write(database& db, const std::string& body, long received) {
        prepared_document document = prepare_document(body, received, shipped_layout());
        write_group(db, {&document});
    }

    // The report, the same from the counts and from the tail but for how
    // many documents it read from the tail.
    json summary(const report_filters& filters) {
        // The number of uncounted documents is the one value allowed to differ, 0 here and 46
        // there. It is checked and then erased from both, so that the rest can be compared as a
        // whole.
        json counted = summarise(*counted_, filters), tail = summarise(*tail_, filters);
        EXPECT_EQ(counted["uncounted"], 0);
        EXPECT_EQ(tail["uncounted"], runs_.size() + 2);
        counted.erase("uncounted");
        tail.erase("uncounted");
        EXPECT_EQ(counted, tail);
        return counted;
    }

    // Takes days before first_day too: day(-380) is 2025-12-05.
    static std::string day(int after) { return day_text(first_day + after * day_seconds); }

    std::unique_ptr<database> counted_, tail_;
    std::vector<posted> runs_;
};

TEST_P(Spread, installations_by_period_and_version) {
    struct period_case {
        const char* name;
        std::optional<std::string> by;
        int since, until;  // days after first_day; -1: open
        std::string unit;  // expected
    };
    // The views of 62 and 63 days stand on either side of the limit between days and weeks. The
    // one of 401 days starts long before the first installation, yet only 2026-12 and 2027-01 are
    // expected as rows, because periods run from the first installation in the view.
    const std::vector<period_case> cases = {
        {"all days, by the view's length", std::nullopt, -1, -1, "day"},
        {"ISO weeks across the year's end", "week", -1, -1, "week"},
        {"months", "month", -1, -1, "month"},
        {"a view of 63 days is in weeks", std::nullopt, 0, 62, "week"},
        {"a view of 62 days is in days", std::nullopt, 0, 61, "day"},
        {"a view of 401 days is in months", std::nullopt, -380, 20, "month"},
        {"a part of the days, in days", "day", 3, 16, "day"},
    };
    for (const period_case& c : cases) {
        SCOPED_TRACE(c.name);
        report_filters filters;
        filters.by = c.by;
        // -1 can stand for an open end because no case begins or ends on the day before first_day.
        if (c.since != -1) filters.since = day(c.since);
        if (c.until != -1) filters.until = day(c.until);
        const std::vector<posted> view =
            view_of(runs_, c.since == -1 ? -1000 : c.since, c.until == -1 ? 1000 : c.until);
        const json s = summary(filters);
        EXPECT_EQ(s["by_period"], by_period_expected(view, c.unit));
        EXPECT_EQ(s["installations"], view.size());
    }
    // One product's versions alone: as many as the series shown, no "other".
    report_filters lite;
    // The 15 runs of Lite fall 3, 3, 2, 2, 2, 1, 1, 1 on its eight versions, and the shares are of
    // these 15, not of all 44.
    lite.product = "Lite";
    lite.by = "week";
    const json s = summary(lite);
    EXPECT_EQ(s["by_period"], by_period_expected(view_of(runs_, -1, 1000, "Lite"), "week"));
    EXPECT_FALSE(s["by_period"]["series"].back().contains("other"));
}

TEST_P(Spread, shares_and_the_success_rate_with_its_denominator) {
    const json s = summary({});
    const outcome_counts c = outcomes(runs_);
    // A body that is not JSON counts as a document but not as an installation, hence 46 here and
    // 44 below.
    EXPECT_EQ(s["documents"], runs_.size() + 2);
    EXPECT_EQ(s["not_json"], 2);
    EXPECT_EQ(s["installations"], runs_.size());
    EXPECT_EQ(s["success_rate"],
              json({{"rate", rate_of(c)}, {"known", c.success + c.fail + c.cancel}, {"na", c.na}}));
    // Versions are shares of the installations, where failed and cancelled
    // ones stopped shares of those.
    std::map<std::string, std::int64_t> versions;  // by version, and by product and version
    // One map serves both kinds of key: "2026.0.0" has 9 runs and "Lite 2026.0.0" has 3 of them.
    for (const posted& p : runs_) ++versions[p.version], ++versions[p.product + " " + p.version];
    ASSERT_FALSE(s["versions"].empty());
    for (const json& v : s["versions"]) {
        // The key follows the entry, so an entry with a product and one without are each held
        // against their own total.
        const std::string key = v.contains("product") ? v["product"].get<std::string>() + " " : "";
        EXPECT_EQ(v["share"],
                  static_cast<double>(versions[key + v["version"].get<std::string>()]) / runs_.size())
            << v.dump();
    }
    // 7 failures and 7 cancellations. Every run posts the dialog "license", but only these 14 are
    // counted as stopped there, so the share is 14 / 14 and not 14 / 44.
    EXPECT_EQ(s["stopped_at_of"], c.fail + c.cancel);
    EXPECT_EQ(s["stopped_at"],
              json::array({{{"value", "license"}, {"count", c.fail + c.cancel}, {"share", 1.0}}}));
    EXPECT_EQ(s["breakdowns"]["lang"],
              json::array({{{"value", "en_US"}, {"count", runs_.size()}, {"share", 1.0}}}));

    // A view without installations has no rate, and no periods, whether it
    // is open at one end or closed at both (its length in days).
    struct empty_case {
        std::optional<std::string> until;
        std::string unit;
    };
    // With an open end the unit is expected to be the day. Up to 2030-06-30 the view is 181 days
    // long, which calls for weeks even though no row is listed.
    for (const empty_case& c : {empty_case{std::nullopt, "day"}, empty_case{"2030-06-30", "week"}}) {
        report_filters later;
        later.since = "2030-01-01";
        later.until = c.until;
        const json none = summary(later);
        EXPECT_EQ(none["installations"], 0);
        EXPECT_EQ(none["success_rate"], json({{"rate", nullptr}, {"known", 0}, {"na", 0}}));
        EXPECT_EQ(none["by_period"],
                  json({{"unit", c.unit}, {"series", json::array()}, {"rows", json::array()}}));
    }
}

TEST_P(Spread, the_period_before_and_the_change) {
    struct change_case {
        const char* name;
        int since, until;
        std::string product;
    };
    // Days 14 to 20 have 13 installations and days 7 to 13 only 6, as four of those are empty: a
    // change of 7. For the view from day 2 the period before is days -9 to 1, of which only 0 and
    // 1 have data.
    const std::vector<change_case> cases = {
        {"a week after the gap against the one before", 14, 20, ""},
        {"one day", 7, 7, ""},
        {"the view reaches past the first day", 2, 12, ""},
        {"one product", 12, 23, "Studio"},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.name);
        report_filters filters;
        filters.since = day(c.since);
        filters.until = day(c.until);
        if (!c.product.empty()) filters.product = c.product;
        // Both ends count, so a view of one day has length 1 and is compared with the single day
        // before it.
        const int length = c.until - c.since + 1;
        const std::vector<posted> now = view_of(runs_, c.since, c.until, c.product);
        const std::vector<posted> before = view_of(runs_, c.since - length, c.since - 1, c.product);
        const json s = summary(filters);
        // Fewer than a hundred codes are as many machines.
        const json expected_before = {{"since", day(c.since - length)},
                                      {"until", day(c.since - 1)},
                                      {"installations", before.size()},
                                      {"success_rate", rate_of(outcomes(before))},
                                      {"machines_estimated", codes(before)}};
        EXPECT_EQ(s["previous"], expected_before);
        // Either rate may be null, and then the change is null as well. The sizes are made signed
        // before the subtraction, since unsigned ones would wrap to a huge number when the period
        // before had more installations.
        const json rate_now = rate_of(outcomes(now)), rate_before = rate_of(outcomes(before));
        EXPECT_EQ(s["change"],
                  json({{"installations",
                         static_cast<std::int64_t>(now.size()) - static_cast<std::int64_t>(before.size())},
                        {"success_rate", rate_now.is_null() || rate_before.is_null()
                                             ? json(nullptr)
                                             : json(rate_now.get<double>() - rate_before.get<double>())},
                        {"machines_estimated", codes(now) - codes(before)}}));
    }
    // None for a view open at either end.
    report_filters open;
    // Without a last day the view has no fixed length, so no period of equal length can be set
    // before it.
    open.since = day(3);
    const json s = summary(open);
    EXPECT_TRUE(s["previous"].is_null());
    EXPECT_TRUE(s["change"].is_null());
}

TEST_P(Spread, a_filter_that_names_no_document_says_so) {
    struct filter_case {
        const char* name;
        std::optional<std::string> product, version, since;
        bool matched;
    };
    // Only product and version decide the match, compared exactly as written. The last case has no
    // installation in 2030 and still matches, because Studio is in the store; the fleet's versions
    // end at 2026.7.0, so 2026.9.9 does not.
    const std::vector<filter_case> cases = {
        {"no filter", std::nullopt, std::nullopt, std::nullopt, true},
        {"a product", "Studio", std::nullopt, std::nullopt, true},
        {"the product in other case", "studio", std::nullopt, std::nullopt, false},
        {"a product and its version", "Lite", "2026.0.0", std::nullopt, true},
        {"a version the product has not", "Lite", "2026.9.9", std::nullopt, false},
        {"a product on days without it: a view without installations", "Studio", std::nullopt, "2030-01-01",
         true},
    };
    for (const filter_case& c : cases) {
        report_filters filters;
        filters.product = c.product;
        filters.version = c.version;
        filters.since = c.since;
        EXPECT_EQ(summary(filters)["filter_matched"], c.matched) << c.name;
    }
}

// The string reaches SetUp through GetParam() and picks the engine. The lambda also makes it the
// end of the test's name, so a new value may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, Spread, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// The new numbers in text and CSV: shares on the line of their count, rates
// as percentages, the change with its sign.
TEST(SpreadForms, shares_rates_periods_and_change_in_text_and_csv) {
    // The numbers fit together: 7 of 17 installations is 0.4118 and the other 10 are 0.5882, the
    // rate 0.7 is 7 of 10 known, and the change is 17 - 20 = -3 and 0.7 - 0.725 = -0.025.
    const json s = json::parse(R"({
      "filters": {"since": "2027-01-08", "until": "2027-01-14", "product": null, "version": null},
      "data": {"from": "2027-01-08", "to": "2027-01-14", "last_received": "2027-01-14T10:00:00Z"},
      "documents": 18, "duplicates": 0, "not_json": 1, "installations": 17,
      "outcome_names": ["success","fail","cancel","NA"], "per_day": [],
      "outcomes": {"success": 7, "fail": 2, "cancel": 1, "NA": 7},
      "versions": [{"version": "2026.1.0", "total": 7, "success": 7, "fail": 0, "cancel": 0, "NA": 0,
                    "share": 0.4117647058823529}],
      "stopped_at": [{"value": "=license", "count": 3, "share": 1.0}], "stopped_at_of": 3,
      "visited_before_stop": [], "products_present": [], "breakdowns": {}, "times": {},
      "machines": {"distinct": 5, "no_code": 0, "estimated": 5, "estimated_low": 5, "estimated_high": 5,
                   "more_than": null},
      "more_items": {}, "clock_off": 0, "others": {},
      "success_rate": {"rate": 0.7, "known": 10, "na": 7},
      "filter_matched": true,
      "by_period": {"unit": "week",
                    "series": [{"product": "Studio", "version": "2026.1.0", "total": 7, "share": 0.4117647058823529},
                               {"other": true, "total": 10, "share": 0.5882352941176471}],
                    "rows": [{"period": "2027-W01", "counts": [3, 4]}, {"period": "2027-W02", "counts": [4, 6]}]},
      "previous": {"since": "2027-01-01", "until": "2027-01-07", "installations": 20, "success_rate": 0.725,
                   "machines_estimated": null},
      "change": {"installations": -3, "success_rate": -0.025, "machines_estimated": null}})");
    const std::string text = report_as_text(s);
    // A fragment that spans several lines fixes the order of the entries as well as their form. A
    // null shows as a hyphen, and the change of a rate is given in points, as it is a difference
    // of two percentages.
    for (const char* line :
         {"\ninstallations\n  installations: 17\n", "  2026.1.0  total: 7  41.2%\n",
          "  =license: 3  100.0%\n", "\nsuccess_rate\n  rate: 70.0%\n  known: 10\n  na: 7\n",
          "  Studio 2026.1.0  total: 7  41.2%\n  other  total: 10  58.8%\n",
          "  unit: week\n  2027-W01  Studio 2026.1.0: 3\n  2027-W01  other: 4\n", "  since: 2027-01-01\n",
          "  success_rate: 72.5%\n  machines_estimated: -\n",
          "\nchange\n  installations: -3\n  success_rate: -2.5 points\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    const std::string csv = report_as_csv(s);
    // CSV keeps the numbers unrounded, as fractions, and leaves the cell of a null empty. The
    // value =license gets an apostrophe here, which the text form does without.
    for (const char* line :
         {"\r\nversions,2026.1.0,total,7\r\nversions,2026.1.0,share,0.4117647058823529\r\n",
          "\r\nstopped_at,'=license,share,1.0\r\n",
          "\r\nsuccess_rate,,rate,0.7\r\nsuccess_rate,,known,10\r\n",
          "\r\nby_period_series,other,total,10\r\n", "\r\nby_period,2027-W02,other,6\r\n",
          "\r\nfilter_matched,,,true\r\n",
          "\r\nchange,,success_rate,-0.025\r\nchange,,machines_estimated,\r\n"})
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\nin\n" << csv;
    // A change upwards has its sign.
    json up = s;
    // Numbers print without a plus unless it is asked for, so a rise needs its own check: 0.125
    // has to come out as +12.5 points.
    up["change"]["installations"] = 4;
    up["change"]["success_rate"] = 0.125;
    EXPECT_NE(report_as_text(up).find("  installations: +4\n  success_rate: +12.5 points\n"),
              std::string::npos);
}

}  // namespace
