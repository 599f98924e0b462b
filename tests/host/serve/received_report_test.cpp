// The receiver's report: bodies framed by their length, and a JSON check that
// says where a broken document breaks.
#include "host/serve/received_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace userstat_host;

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
        // The parser reads past a Latin-1 byte to see that no UTF-8 sequence
        // goes on; the fault is the byte itself.
        {"Latin-1 byte at column 6", "[\"abc\xE9x\"]", "byte offset 5 (line 1, column 6)"},
        {"Latin-1 byte at column 5 of line 2",
         "[\n  \"a\xE9"
         "b\"]",
         "byte offset 6 (line 2, column 5)"},
        {"byte that starts no UTF-8 sequence", "[\"\xFF\"]", "byte offset 2 (line 1, column 3)"},
        {"overlong form", "[\"\xC0\xAF\"]", "byte offset 2 (line 1, column 3)"},
        // Where the comma belongs, not at the end of the value that follows.
        {"missing comma", "{\"a\": 1\n  \"bc\": 2}", "byte offset 7 (line 1, column 8)"},
        {"missing comma before a literal", "[\"x\"   true]", "byte offset 4 (line 1, column 5)"},
        {"missing colon", "{\"key\" 1}", "byte offset 6 (line 1, column 7)"},
        {"brace where the colon belongs", "{\"a\": 1, \"b\" }", "byte offset 13 (line 1, column 14)"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte offset 0 (line 1, column 1)"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = describe_json(c.body);
        EXPECT_EQ(report.rfind("JSON: not valid at " + c.location + ": ", 0), 0u) << report;
        EXPECT_EQ(report.find("json.exception"), std::string::npos) << report;
    }
}

TEST(ReceivedReport, numbers_a_double_cannot_hold_are_reported_where_they_start) {
    struct row {
        const char* name;
        std::string body;
        std::string report;
    };
    const row cases[] = {
        {"alone", "1e400",
         "JSON: not valid at byte offset 0 (line 1, column 1): number overflow parsing '1e400'\n"},
        {"negative, in an array", "[1, -1e400 ]",
         "JSON: not valid at byte offset 4 (line 1, column 5): number overflow parsing '-1e400'\n"},
        {"member on line 2", "{\"a\":\n 1e999}",
         "JSON: not valid at byte offset 7 (line 2, column 2): number overflow parsing '1e999'\n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe_json(c.body), c.report);
    }
    // Too small to tell from zero is no error: it parses as 0.
    EXPECT_EQ(describe_json("[1e-400]"), "JSON: valid\n[\n  0.0\n]\n");
}

TEST(ReceivedReport, nesting_deeper_than_the_limit_is_refused_before_it_is_parsed) {
    const size_t limit = deepest_json_nesting;
    // DEPTH openings, the innermost value, DEPTH closings.
    auto nested = [](size_t depth, const std::string& open, const std::string& inner,
                     const std::string& close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        text += inner;
        for (size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    auto refused_at = [limit](size_t offset, const std::string& location) {
        return "JSON: not checked: the array or object at byte offset " + std::to_string(offset) + " " +
               location + " is nested deeper than " + std::to_string(limit) + " levels\n";
    };
    struct row {
        const char* name;
        std::string body;
        std::string report;  // empty: valid
    };
    const row cases[] = {
        {"arrays at the limit", nested(limit, "[", "", "]"), ""},
        {"objects in an array at the limit", "[" + nested(limit - 1, "{\"k\":", "0", "}") + "]", ""},
        {"arrays one deeper", nested(limit + 1, "[", "", "]"),
         refused_at(limit, "(line 1, column " + std::to_string(limit + 1) + ")")},
        {"objects one deeper", nested(limit + 1, "{\"k\":", "0", "}"),
         refused_at(5 * limit, "(line 1, column " + std::to_string(5 * limit + 1) + ")")},
        {"a million arrays", nested(1000000, "[", "", "]"),
         refused_at(limit, "(line 1, column " + std::to_string(limit + 1) + ")")},
        {"arrays in an object, over lines", "{\"a\":\n" + nested(limit, "[", "", "]") + "}",
         refused_at(5 + limit, "(line 2, column " + std::to_string(limit) + ")")},
        {"brackets inside strings do not count", "[\"" + std::string(3 * limit, '[') + "\\\"{\"]", ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report = describe_json(c.body);
        if (c.report.empty())
            EXPECT_EQ(report.rfind("JSON: valid\n", 0), 0u) << report.substr(0, 200);
        else
            EXPECT_EQ(report, c.report);
    }
}

TEST(ReceivedReport, an_error_before_the_nesting_limit_is_reported_as_itself) {
    // Broken before it gets too deep: the first problem is the one named,
    // the comma missing right after the 1.
    const std::string body = "[1 " + std::string(2 * deepest_json_nesting, '[');
    EXPECT_EQ(
        describe_json(body).rfind("JSON: not valid at byte offset 2 (line 1, column 3): missing ','", 0), 0u)
        << describe_json(body);
}

TEST(ReceivedReport, repeated_key_in_one_object_is_reported) {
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
