// The body parse, the layout and the extraction: what counts as JSON, and
// which member gives which column.
#include <gtest/gtest.h>

#include <thread>

#include "collector/counts/contributions.h"
#include "collector/document/body_parse.h"
#include "collector/document/prepared_document.h"
#include "collector/ingest/request_memory.h"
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
    outcome<layout> read = layout_from_templates(std::string(EXAMPLES_DIR) + "/nested");
    ASSERT_TRUE(read) << read.error;
    const layout& nested = *read.value;
    EXPECT_EQ(nested.at("timestamp").to_string(), "/sent_at");
    EXPECT_EQ(nested.at("product_name").to_string(), "/product/name");
    EXPECT_EQ(nested.at("arch_bits").to_string(), "/platform/bits");
    EXPECT_EQ(nested.at("install_status").to_string(), "/installation/run/status");
    EXPECT_EQ(nested.at("visited_dialogs").to_string(), "/installation/dialogs/visited");
    EXPECT_EQ(nested.at("download_time").to_string(), "/installation/seconds/download");
}

TEST(Layout, RefusesTemplatesThatGiveNoDocument) {
    struct refused {
        const char* what;
        outcome<layout> read;
        const char* why;
    } cases[] = {
        {"%s for the time", layout_from_template_texts("{\"a\":\"%s\"}", "{\"t\":%s}"),
         "the templates give no document"},
        {"a payload cut short", layout_from_template_texts("{\"a\":\"%s\"}", "{\"t\":%d, \"m\":%s"),
         "the templates give no document"},
        {"no folder", layout_from_templates("/nonexistent-folder"),
         "cannot read /nonexistent-folder/message_template.json"},
    };
    for (const refused& c : cases) {
        EXPECT_FALSE(c.read) << c.what;
        EXPECT_NE(c.read.error.find(c.why), std::string::npos) << c.what << ": " << c.read.error;
    }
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

// A parse that keeps only the layout's members gives the same columns as the
// whole document, and drops the rest; a member that is an array or object
// is kept as its text.
TEST(Extract, KeepingOnlyTheLayoutsMembersGivesTheSameColumns) {
    using nlohmann::json;
    layout where;
    where["product_name"] = json::json_pointer("/product");
    where["lang"] = json::json_pointer("/list/1/lang");
    where["cpu_info"] = json::json_pointer("/cpu");
    where["timestamp"] = json::json_pointer("/when");
    where["installed_products"] = json::json_pointer("/products");
    auto columns = [](const record& r) {
        return std::make_tuple(r.timestamp, r.product, r.lang, r.cpu_vendor, r.products);
    };
    const std::string bodies[] = {
        R"({"product":"a","list":[{"lang":"x"},{"lang":"de","big":[1,2,3]}],"when":5,"cpu":{"Caption":"V Family 6"}})",
        R"({"noise":[[[]],{}],"product":{"nested":["k"]},"product":"last wins","list":[0,{"lang":null}]})",
        R"({"list":{"1":{"lang":"object, not array"}},"when":-1,"cpu":"Caption: W Family 1"})",
        R"({"products":[1,"tw\"o",[],[[true,null]],1.5e300,-0.0,{}],"when":{"t":1}})",
        R"({"products":{"p":[1,2]},"product":["in","an","array"]})",
        R"([{"product":"x"}])",
        R"("just a string")",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        parsed_body whole = parse_body(body), kept = parse_body(body, {}, &where);
        ASSERT_TRUE(whole.document && kept.document);
        EXPECT_EQ(columns(extract_record(*whole.document, where)),
                  columns(extract_record(*kept.document, where)));
        EXPECT_EQ(kept.jsonb_accepts, whole.jsonb_accepts);
    }
    parsed_body kept = parse_body(bodies[0], {}, &where);
    EXPECT_EQ(kept.document->dump(),
              R"({"cpu":"{\"Caption\":\"V Family 6\"}","list":[null,{"lang":"de"}],"product":"a","when":5})");
    // An object's members as they were sent, where the whole document sorts them.
    record r = extract_record(*parse_body(R"({"products":[{"b":1,"a":2}]})", {}, &where).document, where);
    EXPECT_EQ(r.products, R"([{"b":1,"a":2}])");
    // The plug-in's document through the shipped layout: every column as before.
    installation run;
    run.values["install_status"] = "fail";
    std::string doc = document_of(run);
    record full = extract_record(*parse_body(doc).document, shipped_layout());
    prepared_document prepared = prepare_document(doc, 1798761600, shipped_layout());
    ASSERT_TRUE(prepared.fields);
    const record& pruned = *prepared.fields;
    EXPECT_EQ(full.timestamp, pruned.timestamp);
    for (const text_column& text : text_columns)
        EXPECT_EQ(full.*text.member, pruned.*text.member) << text.key;
    // The parse still checks what it drops.
    EXPECT_FALSE(parse_body(R"({"noise":[1e400]})", {}, &where).document);
    EXPECT_FALSE(parse_body(R"({"noise":[1,]})", {}, &where).document);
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

TEST(PreparedDocument, DayFromTheDocumentWithinItsWindowElseFromReceipt) {
    const std::int64_t received = 1798761600;  // 2027-01-01T00:00:00Z
    struct day_case {
        std::optional<long> timestamp;
        const char* day;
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
        std::string body = "not json";
        if (c.timestamp) {
            installation run;
            run.timestamp = *c.timestamp;
            body = document_of(run);
        }
        prepared_document d = prepare_document(body, received, shipped_layout());
        EXPECT_EQ(d.day, c.day);
        bool counted = false;
        for (const auto& [key, delta] : d.counts) counted = counted || key.dim == "clock_off";
        EXPECT_EQ(counted, c.clock_off);
    }
}

// A hostile document adds a bounded number of short count rows, whatever its
// lists and values hold; the columns keep the values whole.
TEST(PreparedDocument, CountRowsAreFewAndTheirKeysShort) {
    installation run;
    std::string dialogs, products;
    for (int i = 0; i < 5000; ++i) {
        dialogs += (i ? "," : "") + std::string("dialog") + std::to_string(i % 1000);
        products += (i ? ";" : "") + std::string("product") + std::to_string(i);
    }
    std::string long_name, euros = "xx";
    for (int i = 0; i < 1500; ++i) long_name += "\xC3\xA9";  // 3,000 bytes of UTF-8
    for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";
    run.values = {{"install_status", "fail"},
                  {"visited_dialogs", dialogs},
                  {"installed_products", products},
                  {"product_name", long_name},
                  {"lang", euros}};
    prepared_document d = prepare_document(document_of(run), 1798761600, shipped_layout());
    ASSERT_TRUE(d.fields);
    EXPECT_EQ(d.fields->product->size(), 3000u);
    std::map<std::string, std::size_t> rows_by_dim;
    for (const auto& [key, delta] : d.counts) {
        ++rows_by_dim[key.dim];
        for (const std::string* text : {&key.product, &key.version, &key.value}) {
            EXPECT_LE(text->size(), count_key_bytes);
            // Cut at a boundary: the last sequence is whole.
            EXPECT_TRUE(nlohmann::json::accept("\"" + *text + "\"")) << *text;
        }
    }
    EXPECT_EQ(rows_by_dim["visited_before_stop"], counted_items);
    EXPECT_EQ(rows_by_dim["visited_before_stop_more"], 1u);
    EXPECT_EQ(rows_by_dim["product_present"], counted_items);
    EXPECT_EQ(rows_by_dim["product_present_more"], 1u);
    EXPECT_LT(d.counts.size(), 2 * counted_items + 40);
    EXPECT_EQ(d.counts.begin()->first.product.size(), 256u);  // 128 whole characters of two bytes
    bool lang_counted = false;
    for (const auto& [key, delta] : d.counts)
        if (key.dim == "lang") lang_counted = key.value.size() == 254;  // "xx" and 84 whole euro signs
    EXPECT_TRUE(lang_counted);
}

TEST(MemoryBudget, SharesWaitForRoomAndAreGivenBackOnce) {
    using std::chrono::milliseconds;
    auto soon = [] { return std::chrono::steady_clock::now() + milliseconds(50); };
    memory_budget budget(100);
    memory_budget::ticket first = budget.acquire(60, soon());
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.acquire(60, soon()));  // no room until the deadline
    {
        memory_budget::ticket moved = std::move(first);
        EXPECT_EQ(budget.in_use(), 60u);
    }
    EXPECT_EQ(budget.in_use(), 0u);  // given back by the ticket it moved to, once
    // A share larger than the budget waits for all of it, and takes all of it.
    memory_budget::ticket small = budget.acquire(10, soon());
    std::thread release([&] {
        std::this_thread::sleep_for(milliseconds(20));
        small = memory_budget::ticket();
    });
    memory_budget::ticket whole = budget.acquire(1000, std::chrono::steady_clock::now() + milliseconds(5000));
    release.join();
    ASSERT_TRUE(whole);
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_EQ(expected_body_bytes("1234", 4096), 1234u);
    for (const char* length : {"", "+5", "99999999999999999999", "12x"})
        EXPECT_EQ(expected_body_bytes(length, 4096), 4096u) << length;
    EXPECT_EQ(expected_body_bytes("5000", 4096), 4096u);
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
