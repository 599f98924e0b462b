// The report's forms.
#include <gtest/gtest.h>

#include "collector/report/formats.h"
#include "collector/report/summary.h"

using namespace userstat_collector;

namespace {

// Checks how a report is written out: single CSV cells, a whole summary as CSV and as text, the
// escaping in the text form, and the JSON form of a string that is not UTF-8. The tests of whole
// reports start from sample_summary(), a fixed value, so no database is needed. In a CSV cell the
// apostrophe before a formula character goes on first and the quotes around the result, so =a,b
// becomes "'=a,b"; a tab matters only at the start.
TEST(Csv, neutralises_formulas_and_quotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},    {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},         {"-1", "'-1"},
        {"@cmd", "'@cmd"},     {"\tcmd", "'\tcmd"},
        {"\r=1", "\"'\r=1\""}, {"a\t=1", "a\t=1"},
        {"a,b", "\"a,b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"=a,b", "\"'=a,b\""}, {"two\nlines", "\"two\nlines\""},
    };
    for (const auto& [cell, expected] : cases) EXPECT_EQ(csv_cell(cell), expected) << cell;
}

// A summary as summarise() gives it, with a hostile value or two.
nlohmann::json sample_summary() {
    return nlohmann::json::parse(R"({
      "filters": {"since": "2027-01-01", "until": null, "product": null, "version": null},
      "data": {"from": "2027-01-01", "to": "2027-01-02", "last_received": "2027-01-03T04:05:06Z"},
      "documents": 3, "duplicates": 1, "not_json": 0,
      "outcome_names": ["success","fail","cancel","NA"],
      "per_day": [{"day":"2027-01-01","success":2,"fail":1,"cancel":0,"NA":0}],
      "outcomes": {"success":2,"fail":1,"cancel":0,"NA":0},
      "versions": [{"version":"1.0","total":3,"success":2,"fail":1,"cancel":0,"NA":0}],
      "stopped_at": [{"value":"=evil","count":1}], "visited_before_stop": [],
      "breakdowns": {"lang": [{"value":"en_US","count":3}], "platform": [{"value":"\u001b[2Jx","count":1}]},
      "times": {"install_time": {"count":2,"missing":1,"median":15.0,"p90":null,"p99":null,
                                 "bins":[{"low":10.0,"high":15.0,"count":2}]}},
      "products_present": [], "machines": {"distinct": 2, "no_code": 1, "estimated": 2,
                                         "estimated_low": 2, "estimated_high": 2, "more_than": null},
      "more_items": {"visited_before_stop": 0, "products_present": 5}, "clock_off": 4,
      "others": {"lang": {"values": 7, "count": 9}}})");
}

TEST(Formats, every_number_in_text_and_csv) {
    nlohmann::json s = sample_summary();
    std::string csv = report_as_csv(s);
    EXPECT_NE(csv.find("section,item,field,value\r\ndata,,from,2027-01-01\r\ndata,,to,2027-01-02\r\n"
                       "data,,last_received,2027-01-03T04:05:06Z\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("per_day,2027-01-01,fail,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("stopped_at,'=evil,count,1\r\n"), std::string::npos) << csv;
    // p90 is null: the row stays and its value cell is empty.
    EXPECT_NE(csv.find("install_time,,p90,\r\n"), std::string::npos) << csv;
    // The item is the low and high end of the bin joined by a hyphen, and the value is its count.
    EXPECT_NE(csv.find("install_time,10.0-15.0,bin,2\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("machines,,no_code,1\r\nmachines,,estimated,2\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("machines,,estimated_high,2\r\nmachines,,more_than,\r\n"), std::string::npos) << csv;
    // A number without an item or field leaves those cells empty, so the row still has the four
    // cells of the header.
    EXPECT_NE(csv.find("clock_off,,,4\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("more_items,products_present,,5\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("others,lang,values,7\r\nothers,lang,count,9\r\n"), std::string::npos) << csv;
    std::string text = report_as_text(s);
    // Asks for position 0, so nothing may come before the heading. The filters that are null are
    // not named in it.
    EXPECT_EQ(text.find("userstat report  since=2027-01-01\n"
                        "Data from 2027-01-01 to 2027-01-02, last received 2027-01-03T04:05:06Z\n"),
              0u)
        << text;
    EXPECT_EQ(text.find("from:"), std::string::npos) << text;  // the span is that line alone
    EXPECT_NE(text.find("  en_US: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  distinct: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  estimated_low: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  more_than: -\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \\x1B[2Jx: 1\n"), std::string::npos) << text;  // no terminal control gets through
}

TEST(Formats, the_text_form_shows_what_a_terminal_would_act_on_escaped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain Ünïcødé 日本", "plain Ünïcødé 日本"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009B2J"},
        {"c1 \xc2\x80 \xc2\x9f", "c1 \\u0080 \\u009F"},
        {"override \xe2\x80\xae"
         "gnp.exe",
         "override \\u202Egnp.exe"},
        {"embeddings \xe2\x80\xaa\xe2\x80\xac", "embeddings \\u202A\\u202C"},
        {"isolates \xe2\x81\xa6\xe2\x81\xa9", "isolates \\u2066\\u2069"},
        {"a raw C1 byte \x9b", "a raw C1 byte \\x9B"},
        {"a cut sequence \xe2\x80", "a cut sequence \\xE2\\x80"},
        {"left-to-right mark stays \xe2\x80\x8e", "left-to-right mark stays \xe2\x80\x8e"},
    };
    for (const auto& [value, expected] : cases) {
        nlohmann::json s = sample_summary();
        // The heading repeats the product filter, so the value can be checked on the first line
        // alone. Each case changes a fresh sample.
        s["filters"]["product"] = value;
        std::string text = report_as_text(s);
        std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_EQ(first_line, "userstat report  since=2027-01-01  product=" + expected) << expected;
    }
}

TEST(Summary, text_survives_invalid_utf8) {
    // The byte 0xFF cannot occur in UTF-8, and dump() of the JSON library throws on such a string
    // by default. Here it has to become U+FFFD, the bytes EF BF BD, with the letters around it
    // kept.
    nlohmann::json s = {{"value", std::string("a\xff"
                                              "b")}};
    EXPECT_EQ(summary_text(s),
              "{\"value\":\"a\xEF\xBF\xBD"
              "b\"}");
}

}  // namespace
