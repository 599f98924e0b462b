// The body parse, the layout and the extraction: what counts as JSON, and
// which member gives which column.
#include <gtest/gtest.h>

#include "collector/ingest/body_parse.h"
#include "collector/ingest/prepared_document.h"
#include "collector/layout/layout.h"
#include "collector/layout/record.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

struct body_case {
    const char* what;
    std::string body;
    bool is_json;
    bool jsonb_accepts;
};

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(BodyParse, DecidesWhatIsJsonWithTheCollectorsLimits) {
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

TEST(BodyParse, NamesTheReason) {
    EXPECT_NE(parse_body("\xEF\xBB\xBF{}").error.find("byte-order mark"), std::string::npos);
    EXPECT_NE(parse_body("[1e400]").error.find("1e400"), std::string::npos);
    // The reason quotes where the parser stopped, kept to printable ASCII.
    EXPECT_NE(parse_body("{\"a\":\"\xff\"}").error.find("\\xFF"), std::string::npos);
    EXPECT_NE(parse_body(std::string(100, '[')).error.find("deeper than 64"), std::string::npos);
    parse_limits shallow;
    shallow.max_depth = 2;
    EXPECT_FALSE(parse_body(R"({"a":{"b":[]}})", shallow).document);
    EXPECT_TRUE(parse_body(R"({"a":{"b":1}})", shallow).document);
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Layout, ShippedTemplatesPlaceEveryValue) {
    layout shipped = shipped_layout();
    const std::map<std::string, std::string> expected = {
        {"timestamp", "/timestamp"},
        {"product_name", "/product_name"},
        {"suite_version", "/suite_version"},
        {"platform_details", "/platform_details"},
        {"arch_bits", "/arch_bits"},
        {"installed_products", "/installed_products"},
        {"install_status", "/message/install_status"},
        {"machine_code", "/message/machine_code"},
        {"cpu_info", "/message/cpu_info"},
        {"integration_type", "/message/eclipse_integration_type"},
    };
    for (const auto& [key, path] : expected) {
        ASSERT_TRUE(shipped.count(key)) << key;
        EXPECT_EQ(shipped.at(key).to_string(), path) << key;
    }
}

TEST(Layout, NestedTemplatesFromAFolder) {
    layout nested = layout_from_templates(std::string(EXAMPLES_DIR) + "/nested");
    EXPECT_EQ(nested.at("timestamp").to_string(), "/sent_at");
    EXPECT_EQ(nested.at("product_name").to_string(), "/product/name");
    EXPECT_EQ(nested.at("arch_bits").to_string(), "/platform/bits");
    EXPECT_EQ(nested.at("install_status").to_string(), "/installation/run/status");
    EXPECT_EQ(nested.at("visited_dialogs").to_string(), "/installation/dialogs/visited");
    EXPECT_EQ(nested.at("download_time").to_string(), "/installation/seconds/download");
}

TEST(Layout, RefusesTemplatesThatGiveNoDocument) {
    EXPECT_THROW(layout_from_template_texts("{\"a\":\"%s\"}", "{\"t\":%s}"),
                 std::runtime_error);  // %s for the time
    EXPECT_THROW(layout_from_template_texts("{\"a\":\"%s\"}", "{\"t\":%d, \"m\":%s"), std::runtime_error);
    EXPECT_THROW(layout_from_templates("/nonexistent-folder"), std::runtime_error);
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(Extract, ReadsTheColumnsOfAPluginDocument) {
    installation run;
    run.values["install_status"] = "cancel";
    run.values["installed_products"] = "null";
    auto parsed = parse_body(document_of(run));
    ASSERT_TRUE(parsed.document) << parsed.error;
    record r = extract_record(*parsed.document, shipped_layout());
    EXPECT_EQ(r.timestamp, 1798761600);
    EXPECT_EQ(r.product, "Kova Studio 2026");
    EXPECT_EQ(r.version, "2026.1.0");
    EXPECT_EQ(r.arch_bits, "64");  // a bare number in the template
    EXPECT_EQ(r.release, "Debian GNU/Linux 12\nbookworm");
    EXPECT_EQ(r.install_status, "cancel");
    EXPECT_EQ(r.cpu_vendor, "GenuineIntel");
    EXPECT_EQ(r.products, "null");
    EXPECT_EQ(r.install_time, "183");
    // Each of the other columns from its own member.
    EXPECT_EQ(r.platform, "linux");
    EXPECT_EQ(r.source, "external");
    EXPECT_EQ(r.mode, "install");
    EXPECT_EQ(r.installer_mode, "online");
    EXPECT_EQ(r.ui_mode, "gui");
    EXPECT_EQ(r.lang, "en_US");
    EXPECT_EQ(r.machine_code, "QWER");
    EXPECT_EQ(r.current_dialog, "finish");
    EXPECT_EQ(r.visited_dialogs, "welcome,license,finish");
    EXPECT_EQ(r.download_time, "42");
}

TEST(Extract, AMissingOrMisshapenMemberIsNull) {
    layout shipped = shipped_layout();
    auto doc = nlohmann::json::parse(
        R"({"timestamp":"soon","product_name":null,"message":"flat","arch_bits":[64]})");
    record r = extract_record(doc, shipped);
    EXPECT_FALSE(r.timestamp);
    EXPECT_FALSE(r.product);
    EXPECT_FALSE(r.install_status);  // /message/install_status through a string
    EXPECT_EQ(r.arch_bits, "[64]");
    EXPECT_FALSE(extract_record(nlohmann::json::parse("[1,2]"), shipped).version);
}

TEST(Extract, CpuVendorFromTheRecord) {
    EXPECT_EQ(cpu_vendor_of(R"({"Caption":"AuthenticAMD Family 25 Model 1 Stepping 1","Name":"x"})"),
              "AuthenticAMD");
    // Left escaped by a template that does not unescape, or cut short.
    EXPECT_EQ(cpu_vendor_of(R"({\"Caption\":\"GenuineIntel Family 6 Model)"), "GenuineIntel");
    EXPECT_EQ(cpu_vendor_of(R"({"Caption":" Family  Model  Stepping ","Name":""})"), std::nullopt);
    EXPECT_EQ(cpu_vendor_of("NA"), std::nullopt);
}

// Claim: The collector takes, parses and stores each post, in SQLite and PostgreSQL, and reports it.
TEST(PreparedDocument, IdentityIsTheSha256OfTheBytes) {
    prepared_document a = prepare_document("abc", 0, shipped_layout());
    EXPECT_EQ(a.id, std::string("\xba\x78\x16\xbf\x8f\x01\xcf\xea\x41\x41\x40\xde\x5d\xae\x22\x23"
                                "\xb0\x03\x61\xa3\x96\x17\x7a\x9c\xb4\x10\xff\x61\xf2\x00\x15\xad",
                                32));
    EXPECT_NE(prepare_document("{}\n", 0, {}).id, prepare_document("{}\r\n", 0, {}).id);
}

TEST(PreparedDocument, DayFromTheDocumentElseFromReceipt) {
    installation run;
    run.timestamp = 1798761599;  // the last second of 2026 in UTC
    EXPECT_EQ(prepare_document(document_of(run), 1800000000, shipped_layout()).day, "2026-12-31");
    EXPECT_EQ(prepare_document("not json", 1798761600, shipped_layout()).day, "2027-01-01");
    run.timestamp = -5;
    EXPECT_EQ(prepare_document(document_of(run), 1798761600, shipped_layout()).day, "2027-01-01");
}

TEST(PreparedDocument, NulInAValueDoesNotReachTheColumns) {
    prepared_document d = prepare_document(R"({"product_name":"a\u0000b"})", 0, shipped_layout());
    ASSERT_TRUE(d.fields);
    EXPECT_EQ(d.fields->product,
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_FALSE(d.jsonb_accepts);
}

}  // namespace
