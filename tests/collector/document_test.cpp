// The body parse and the prepared document: what counts as JSON, the
// identity, the day and the count rows of one post.
#include <gtest/gtest.h>

#include "collector/counts/contributions.h"
#include "collector/document/body_parse.h"
#include "collector/document/prepared_document.h"
#include "collector/layout/layout.h"
#include "collector/store/stored_counts.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

// What the count tables get for `d` once it is stored: its row as the
// follower reads it back.
aggregate_deltas counted(const prepared_document& d) {
    // The row is read by position, so the order of the pushes below matters: id, time received,
    // day, parse error, timestamp, then the text columns.
    sql_row row{"1", std::to_string(d.received), d.day};
    row.push_back(d.parse_error.empty() ? std::nullopt : std::optional<std::string>(d.parse_error));
    // A body without fields and a document without a timestamp both give a null here; fields is
    // tested first because the timestamp lies inside it.
    row.push_back(d.fields && d.fields->timestamp
                      ? std::optional<std::string>(std::to_string(*d.fields->timestamp))
                      : std::nullopt);
    // Pushes a null for each column when there are no fields, so that the row has the same width
    // for every document.
    for (const text_column& each : text_columns)
        row.push_back(d.fields ? (*d.fields).*each.member : std::nullopt);
    stored_counts out;
    add_stored_posts(out, row, 0, 1);
    return out.deltas;
}

struct body_case {
    const char* what;
    std::string body;
    bool is_json;
    bool jsonb_accepts;
};

TEST(BodyParse, decides_what_is_json_with_the_collectors_limits) {
    // The bodies with a raw NUL give their length, since a string built from the bare literal
    // would end at the NUL and the bytes after it would go untested. Both numbers of 10^400 are
    // beyond a double, whose largest value is about 1.8e308, whether written with an exponent or
    // as 401 digits.
    const std::vector<body_case> cases = {
        {"a document", R"({"a":[1,2.5,"x"]})", true, true},
        {"a scalar is JSON too", "17", true, true},
        {"invalid UTF-8 in a string", "{\"a\":\"\xff\xfe\"}", false, false},
        {"a truncated UTF-8 sequence", "{\"a\":\"\xc3\"}", false, false},
        {"nesting 10,000 deep", std::string(10000, '[') + std::string(10000, ']'), false, false},
        {"nesting at the limit", std::string(64, '[') + std::string(64, ']'), true, true},
        {"nesting one past the limit", std::string(65, '[') + std::string(65, ']'), false, false},
        {"a number of 10^400", "{\"a\":1e400}", false, false},
        {"a negative number of 10^400", "[-1" + std::string(400, '0') + "]", false, false},
        {"a byte-order mark", "\xEF\xBB\xBF{}", false, false},
        {"\\u0000 in a string: JSON, but not for jsonb", R"({"a":"x\u0000y"})", true, false},
        {"\\u0000 in a key", R"({"\u0000":1})", true, false},
        {"trailing bytes", "{} x", false, false},
        {"a raw control byte in a string", "{\"a\":\"\x01\"}", false, false},
        {"a form body", "a=1&b=2", false, false},
        {"a NUL after a number", std::string("123\0", 4), false, false},
        {"a NUL and more after an object", std::string("{}\0{\"a\":1}", 10), false, false},
        {"a raw NUL in a string", std::string("{\"a\":\"x\0y\"}", 11), false, false},
    };
    for (const auto& c : cases) {
        parsed_body parsed = parse_body(c.body);
        EXPECT_EQ(parsed.document.has_value(), c.is_json) << c.what << ": " << parsed.error;
        EXPECT_EQ(parsed.error.empty(), c.is_json) << c.what;
        EXPECT_EQ(parsed.jsonb_accepts, c.jsonb_accepts) << c.what;
    }
}

TEST(BodyParse, names_the_reason) {
    EXPECT_NE(parse_body("\xEF\xBB\xBF{}").error.find("byte-order mark"), std::string::npos);
    EXPECT_NE(parse_body("[1e400]").error.find("1e400"), std::string::npos);
    // The reason quotes where the parser stopped, kept to printable ASCII.
    EXPECT_NE(parse_body("{\"a\":\"\xff\"}").error.find("\\xFF"), std::string::npos);
    // These brackets are also never closed, but the reason must name the depth, which is passed at
    // the 65th.
    EXPECT_NE(parse_body(std::string(100, '[')).error.find("deeper than 64"), std::string::npos);
    parse_limits shallow;
    // Depth counts objects and arrays, not scalars: in the first body the empty array is the third
    // level and is refused, in the second the 1 sits inside the second level and adds none.
    shallow.max_depth = 2;
    EXPECT_FALSE(parse_body(R"({"a":{"b":[]}})", shallow).document);
    EXPECT_TRUE(parse_body(R"({"a":{"b":1}})", shallow).document);
}

TEST(PreparedDocument, identity_is_the_sha256_of_the_bytes) {
    prepared_document a = prepare_document("abc", 0, shipped_layout());
    // The explicit length keeps the digest whole: its 30th byte is zero, where a string built from
    // the literal alone would end.
    EXPECT_EQ(a.id, std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                                "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                                32));
    // Both bodies hold the same empty object and differ only in the line ending, so the identity
    // comes from the raw bytes and not from the parsed value.
    EXPECT_NE(prepare_document("{}\n", 0, {}).id, prepare_document("{}\r\n", 0, {}).id);
}

TEST(PreparedDocument, day_from_the_document_within_its_window_else_from_receipt) {
    // Exactly midnight, so that one second less already falls on the day before.
    const std::int64_t received = 1798761600;  // 2027-01-01T00:00:00Z
    struct day_case {
        std::optional<long> timestamp;
        const char* day;
        // Set only where a timestamp was given and lies outside the window; a missing one falls
        // back to the day received without being counted as a wrong clock.
        bool clock_off;
    } cases[] = {
        {1798761599, "2026-12-31", false},                // the last second of 2026 in UTC
        {received - 30 * 86400, "2026-12-02", false},     // as far back as counts
        {received - 30 * 86400 - 1, "2027-01-01", true},  // further back: the day received
        {received + 86400, "2027-01-02", false},          // as far ahead as counts
        {received + 86400 + 1, "2027-01-01", true},
        {-5, "2027-01-01", true},
        {253402300800, "2027-01-01", true},  // the year 10000
        {std::nullopt, "2027-01-01", false},
    };
    for (const day_case& c : cases) {
        SCOPED_TRACE(c.timestamp ? std::to_string(*c.timestamp) : "no timestamp");
        // Stands for the case without a timestamp: this body does not parse, so the day can come
        // only from the time received.
        std::string body = "not json";
        if (c.timestamp) {
            installation run;
            run.timestamp = *c.timestamp;
            body = document_of(run);
        }
        prepared_document d = prepare_document(body, received, shipped_layout());
        EXPECT_EQ(d.day, c.day);
        bool clock_off = false;
        for (const auto& [key, delta] : counted(d)) clock_off = clock_off || key.dim == "clock_off";
        EXPECT_EQ(clock_off, c.clock_off);
    }
}

// A hostile document adds a bounded number of short count rows, whatever its
// lists and values hold; the columns keep the values whole.
TEST(PreparedDocument, count_rows_are_few_and_their_keys_short) {
    installation run;
    std::string dialogs, products;
    // The dialog names repeat after 1,000 while all 5,000 products differ, so both lists hold far
    // more distinct items than get rows of their own.
    for (int i = 0; i < 5000; ++i) {
        dialogs += (i ? "," : "") + std::string("dialog") + std::to_string(i % 1000);
        products += (i ? ";" : "") + std::string("product") + std::to_string(i);
    }
    std::string long_name, euros = "xx";
    for (int i = 0; i < 1500; ++i) long_name += "\xC3\xA9";  // 3,000 bytes of UTF-8
    // Three bytes each after the two of "xx", which makes 602 bytes and puts the cut in the middle
    // of a character.
    for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
    run.values = {{"install_status", "fail"},
                  {"visited_dialogs", dialogs},
                  {"installed_products", products},
                  {"product_name", long_name},
                  {"lang", euros}};
    prepared_document d = prepare_document(document_of(run), 1798761600, shipped_layout());
    ASSERT_TRUE(d.fields);
    EXPECT_EQ(d.fields->product->size(), 3000u);
    const aggregate_deltas counts = counted(d);
    std::map<std::string, std::size_t> rows_by_dim;
    for (const auto& [key, delta] : counts) {
        ++rows_by_dim[key.dim];
        // The parser refuses invalid UTF-8, so accepting the text in quotes shows that no
        // character was cut in half. This works because none of the values here holds a quote or a
        // backslash.
        for (const std::string* text : {&key.product, &key.version, &key.value}) {
            EXPECT_LE(text->size(), count_key_bytes);
            // Cut at a boundary: the last sequence is whole.
            EXPECT_TRUE(nlohmann::json::accept("\"" + *text + "\"")) << *text;
        }
    }
    // Each long list gives counted_items rows and a single "more" row for the rest, however long
    // it is.
    EXPECT_EQ(rows_by_dim["visited_before_stop"], counted_items);
    EXPECT_EQ(rows_by_dim["visited_before_stop_more"], 1u);
    EXPECT_EQ(rows_by_dim["product_present"], counted_items);
    EXPECT_EQ(rows_by_dim["product_present_more"], 1u);
    // Two lists at their limit, plus room for fewer than 40 rows from everything else in the
    // document.
    EXPECT_LT(counts.size(), 2 * counted_items + 40);
    EXPECT_EQ(counts.begin()->first.product.size(), 256u);  // 128 whole characters of two bytes
    bool lang_counted = false;
    // The 85th euro sign would end at byte 257, one past the 256 that fit, so the cut falls back
    // to 2 + 84 * 3 = 254.
    for (const auto& [key, delta] : counts)
        if (key.dim == "lang") lang_counted = key.value.size() == 254;  // "xx" and 84 whole euro signs
    EXPECT_TRUE(lang_counted);
}

TEST(PreparedDocument, nul_in_a_value_does_not_reach_the_columns) {
    prepared_document d = prepare_document(R"({"product_name":"a\u0000b"})", 0, shipped_layout());
    ASSERT_TRUE(d.fields);
    // The NUL becomes U+FFFD, three bytes in UTF-8. The literal is split before the b, which would
    // otherwise be read as another hex digit of \xBD.
    EXPECT_EQ(d.fields->product,
              "a\xEF\xBF\xBD"
              "b");
    // Still false though the column was cleaned, since it speaks of the body as posted.
    EXPECT_FALSE(d.jsonb_accepts);
}

}  // namespace
