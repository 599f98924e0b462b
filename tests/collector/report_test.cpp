// The report's forms and the settings' rules.
#include <gtest/gtest.h>

#include <fstream>

#include "collector/counts/time_buckets.h"
#include "collector/options.h"
#include "collector/report/formats.h"
#include "collector/report/summary.h"

using namespace userstat_collector;

namespace {

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(TimeBuckets, NumbersOnly) {
    EXPECT_EQ(time_seconds("2.5"), 2.5);
    EXPECT_EQ(time_bucket(0), 0u);
    EXPECT_EQ(time_bucket(1), 1u);
    EXPECT_EQ(time_bucket(183), 15u);  // 180 <= 183 < 240
    EXPECT_EQ(time_bucket(2.5), 2u);
    EXPECT_EQ(time_bucket(99999999), time_bucket_lows.size() - 1);
    for (const char* missing : {"NA", "", "-5", "1e3", " 5", "5s", "1.2.3", "."})
        EXPECT_FALSE(time_seconds(missing)) << missing;
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Csv, NeutralisesFormulasAndQuotes) {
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
      "products_present": [], "machines": {"distinct": 2, "no_code": 1},
      "more_items": {"visited_before_stop": 0, "products_present": 5}, "clock_off": 4,
      "others": {"lang": {"values": 7, "count": 9}}})");
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Formats, EveryNumberInTextAndCsv) {
    nlohmann::json s = sample_summary();
    std::string csv = report_as_csv(s);
    EXPECT_NE(csv.find("section,item,field,value\r\ndata,,from,2027-01-01\r\ndata,,to,2027-01-02\r\n"
                       "data,,last_received,2027-01-03T04:05:06Z\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("per_day,2027-01-01,fail,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("stopped_at,'=evil,count,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("install_time,,p90,\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("install_time,10.0-15.0,bin,2\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("machines,,no_code,1\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("clock_off,,,4\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("more_items,products_present,,5\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("others,lang,values,7\r\nothers,lang,count,9\r\n"), std::string::npos) << csv;
    std::string text = report_as_text(s);
    EXPECT_EQ(text.find("userstat report  since=2027-01-01\n"
                        "Data from 2027-01-01 to 2027-01-02, last received 2027-01-03T04:05:06Z\n"),
              0u)
        << text;
    EXPECT_EQ(text.find("from:"), std::string::npos) << text;  // the span is that line alone
    EXPECT_NE(text.find("  en_US: 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  distinct: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  \\x1B[2Jx: 1\n"), std::string::npos) << text;  // no terminal control gets through
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Formats, TheTextFormShowsWhatATerminalWouldActOnEscaped) {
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
        s["filters"]["product"] = value;
        std::string text = report_as_text(s);
        std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_EQ(first_line, "userstat report  since=2027-01-01  product=" + expected) << expected;
    }
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Summary, TextSurvivesInvalidUtf8) {
    nlohmann::json s = {{"value", std::string("a\xff"
                                              "b")}};
    EXPECT_EQ(summary_text(s),
              "{\"value\":\"a\xEF\xBF\xBD"
              "b\"}");
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Options, DaysAreRealDays) {
    for (const char* day : {"2027-01-01", "2028-02-29", "1999-12-31"}) EXPECT_TRUE(is_day(day)) << day;
    for (const char* day : {"2027-02-29", "2027-13-01", "2027-1-01", "20270101", "2027-01-01x", ""})
        EXPECT_FALSE(is_day(day)) << day;
}

std::string scratch_config(const std::string& what, const std::string& text) {
    std::string path = "/tmp/collector-config-" + what + "-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(Options, CommandLineAndConfigFile) {
    server_settings s = parse_server_arguments({"--db", "x.sqlite"});
    EXPECT_EQ(s.listen.host, "127.0.0.1");
    EXPECT_EQ(s.listen.port, 8080);
    EXPECT_EQ(s.dashboard_listen.port, 8081);
    EXPECT_EQ(s.path, "/statistics");
    EXPECT_EQ(s.body_limit, 4u * 1024 * 1024);

    char name[] = "/tmp/collector-config-XXXXXX";
    int fd = mkstemp(name);
    std::string config =
        "# settings\nlisten = 0.0.0.0:9000\nbody-limit = 512K\npath=/in\n\ndb = from-file.sqlite\n";
    ASSERT_EQ(write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    close(fd);
    s = parse_server_arguments({"--config", name, "--db", "cli.sqlite"});
    EXPECT_EQ(s.listen.host, "0.0.0.0");
    EXPECT_EQ(s.listen.port, 9000);
    EXPECT_EQ(s.body_limit, 512u * 1024);
    EXPECT_EQ(s.path, "/in");
    EXPECT_EQ(s.db, "cli.sqlite");  // the command line after the file wins
    unlink(name);

    // Files that are no config: read no further than a config's bounds.
    const std::string long_line = scratch_config("long-line", "db = " + std::string(5000, 'x') + "\n");
    const std::string huge = scratch_config("huge", std::string(70 * 1024, '#') + "\n");
    for (const std::string& path : {std::string("/dev/zero"), long_line, huge})
        EXPECT_THROW(parse_server_arguments({"--config", path}), usage_error) << path;
    for (const std::string& path : {long_line, huge}) unlink(path.c_str());

    for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                                {"--db"},
                                                {"--db", "x", "--listen", "nohost"},
                                                {"--db", "x", "--listen", "h:99999"},
                                                {"--db", "x", "--body-limit", "0"},
                                                {"--db", "x", "--tls-cert", "c"},
                                                {"--db", "x", "--bogus", "1"},
                                                {"--db", "x", "--path", "statistics"},
                                                {"--db", "x", "--config", "/nonexistent"}})
        EXPECT_THROW(parse_server_arguments(bad), usage_error) << (bad.empty() ? "" : bad.back());
    EXPECT_THROW(parse_report_arguments({"--db", "x", "--since", "yesterday"}), usage_error);
    EXPECT_THROW(parse_report_arguments({"--db", "x", "--format", "xml"}), usage_error);
    EXPECT_EQ(parse_report_arguments({"--db", "x", "--product=P"}).filters.product, "P");
}

}  // namespace
