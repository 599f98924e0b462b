// The receiver's report: bodies framed by their length, and a JSON check that
// says where a broken document breaks.
#include "host/received_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace userstat_host;

// Feeds JSON bodies and requests to `describe_json` and `describe_requests` and compares the text
// they return. Most checks use `rfind(expected, 0) == 0`, which holds when the report starts with
// the expected text, so what follows may vary. Here the whole output is compared: keys stay in the
// order z, a, s, and the escape `\/` comes out as a plain slash.
TEST(ReceivedReport, valid_json_is_pretty_printed_in_its_own_key_order) {
    EXPECT_EQ(describe_json("{\"z\":1,\"a\":[true,null],\"s\":\"\\/x\"}"),
              "JSON: valid\n{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n  \"s\": \"/x\"\n}\n");
}

TEST(ReceivedReport, broken_json_names_offset_line_and_column) {
    struct row {
        const char* name;
        std::string body;
        std::string location;
    };
    const row cases[] = {
        {"bare word on line 3", "{\n  \"a\": 1,\n  \"b\": install\n}", "byte offset 19 (line 3, column 8)"},
        {"unescaped line feed inside a string", "{\"a\": \"x\ny\"}", "byte offset 8 (line 1, column 9)"},
        {"missing value after comma", "[1,]", "byte offset 3 (line 1, column 4)"},
        {"empty body", "", "byte offset 0 (line 1, column 1)"},
        {"text after the document", "{} {}", "byte offset 3 (line 1, column 4)"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = describe_json(c.body);
        EXPECT_EQ(report.rfind("JSON: not valid at " + c.location + ": ", 0), 0u) << report;
        EXPECT_EQ(report.find("json.exception"), std::string::npos) << report;
    }
}

TEST(ReceivedReport, repeated_key_in_one_object_is_reported) {
    // The nested `a` sits between the two outer ones, so the keys already seen in the outer object
    // must survive the inner one.
    std::string report = describe_json("{\"a\":1,\"b\":{\"a\":2},\"a\":3}");
    EXPECT_EQ(
        report.rfind("JSON: valid\nJSON: warning: the key \"a\" appears more than once in one object\n", 0),
        0u)
        << report;
}

TEST(ReceivedReport, body_is_framed_by_its_length) {
    // A body that itself holds report-like lines must still be recoverable.
    const std::string body = "x\nrequest 2: GET /\n";
    std::string report = describe_requests(
        {{"POST", "/statistics?a=1", "application/x-www-form-urlencoded", body}, {"GET", "/", "", ""}});
    EXPECT_EQ(report.rfind("received 2 requests\nrequest 1: POST /statistics?a=1\n"
                           "content type: application/x-www-form-urlencoded\nbody (19 bytes):\n" +
                               body + "\n",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("request 2: GET /\ncontent type: (none)\nbody (0 bytes):\n\nJSON: not valid"),
              std::string::npos)
        << report;
}

}  // namespace
