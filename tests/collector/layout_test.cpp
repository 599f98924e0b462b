// The layout from the templates, and the extraction: which member gives
// which column.
#include "collector/layout/layout.h"

#include <gtest/gtest.h>

#include "collector/document/body_parse.h"
#include "collector/document/prepared_document.h"
#include "collector/layout/record.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

// The check runs from the expected table to the layout, so a key the layout lacks or places
// elsewhere fails, while an extra key in the layout goes unnoticed.
TEST(Layout, shipped_templates_place_every_value) {
    layout shipped = shipped_layout();
    // Keys are the layout's names and values are JSON pointers into the document. The two can
    // differ: integration_type is found under /message/eclipse_integration_type.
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
        // Ends the test at a missing key, before at() is asked for it.
        ASSERT_TRUE(shipped.count(key)) << key;
        EXPECT_EQ(shipped.at(key).to_string(), path) << key;
    }
}

// The paths follow the templates' own nesting while the keys stay the same: arch_bits is at
// /arch_bits in the shipped layout and at /platform/bits here.
TEST(Layout, nested_templates_from_a_folder) {
    outcome<layout> read = layout_from_templates(std::string(EXAMPLES_DIR) + "/nested");
    ASSERT_TRUE(read) << read.error;
    // A reference into read, so read has to outlive it; the assertion above must come first, since
    // a failed outcome has no layout to refer to.
    const layout& nested = *read.value;
    EXPECT_EQ(nested.at("timestamp").to_string(), "/sent_at");
    EXPECT_EQ(nested.at("product_name").to_string(), "/product/name");
    EXPECT_EQ(nested.at("arch_bits").to_string(), "/platform/bits");
    EXPECT_EQ(nested.at("install_status").to_string(), "/installation/run/status");
    EXPECT_EQ(nested.at("visited_dialogs").to_string(), "/installation/dialogs/visited");
    EXPECT_EQ(nested.at("download_time").to_string(), "/installation/seconds/download");
}

// The first case writes the time as a bare %s instead of %d, the second never closes its object,
// and the third names a folder that does not exist.
TEST(Layout, refuses_templates_that_give_no_document) {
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
        // Looks for the reason anywhere in the error, so the message may say more around it.
        EXPECT_NE(c.read.error.find(c.why), std::string::npos) << c.what << ": " << c.read.error;
    }
}

TEST(Extract, reads_the_columns_of_a_plugin_document) {
    installation run;
    run.values["install_status"] = "cancel";
    // This is the four-letter text, not a JSON null: it comes back below as the products column
    // "null", whereas a JSON null leaves its column empty.
    run.values["installed_products"] = "null";
    auto parsed = parse_body(document_of(run));
    ASSERT_TRUE(parsed.document) << parsed.error;
    record r = extract_record(*parsed.document, shipped_layout());
    EXPECT_EQ(r.timestamp, 1798761600);
    EXPECT_EQ(r.product, "Kova Studio 2026");
    EXPECT_EQ(r.version, "2026.1.0");
    EXPECT_EQ(r.arch_bits, "64");  // a bare number in the template
    // The column holds a real line break, which a JSON string can carry only in escaped form.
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
TEST(Extract, keeping_only_the_layouts_members_gives_the_same_columns) {
    using nlohmann::json;
    // The pointer /list/1/lang matches index 1 of an array and also a member named "1" of an
    // object; the bodies below try both.
    layout where;
    where["product_name"] = json::json_pointer("/product");
    where["lang"] = json::json_pointer("/list/1/lang");
    where["cpu_info"] = json::json_pointer("/cpu");
    where["timestamp"] = json::json_pointer("/when");
    where["installed_products"] = json::json_pointer("/products");
    // Gathers the columns this layout fills, so one comparison covers them. make_tuple copies the
    // values, so the result stays valid after a temporary record is gone.
    auto columns = [](const record& r) {
        return std::make_tuple(r.timestamp, r.product, r.lang, r.cpu_vendor, r.products);
    };
    // Among the cases: a repeated member whose last value counts, an object where a number is
    // expected, nested arrays with escapes and extreme numbers, and top-level values that no
    // pointer can reach.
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
        // The verdict has to be the same whether or not members were dropped, so dropped values
        // count towards it too.
        EXPECT_EQ(kept.jsonb_accepts, whole.jsonb_accepts);
    }
    parsed_body kept = parse_body(bodies[0], {}, &where);
    // Element 0 of the list is dropped but leaves a null in its place, so that /list/1/lang still
    // finds index 1. The cpu object has become a string holding its text, and "big" is gone.
    EXPECT_EQ(kept.document->dump(),
              R"({"cpu":"{\"Caption\":\"V Family 6\"}","list":[null,{"lang":"de"}],"product":"a","when":5})");
    // An object's members as they were sent, where the whole document sorts them.
    record r = extract_record(*parse_body(R"({"products":[{"b":1,"a":2}]})", {}, &where).document, where);
    // The whole document would give [{"a":2,"b":1}], so a body like this one would fail the
    // comparison in the loop above.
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
    // Goes through text_columns by pointer to member, so a column added to that table is compared
    // here too; the timestamp is no text column and is compared on its own.
    for (const text_column& text : text_columns)
        EXPECT_EQ(full.*text.member, pruned.*text.member) << text.key;
    // The parse still checks what it drops.
    EXPECT_FALSE(parse_body(R"({"noise":[1e400]})", {}, &where).document);
    // Both faults sit under "noise", which the layout does not name: above, 1e400 is too large for
    // a double, and here a trailing comma breaks the JSON grammar.
    EXPECT_FALSE(parse_body(R"({"noise":[1,]})", {}, &where).document);
}

TEST(Extract, a_missing_or_misshapen_member_is_null) {
    layout shipped = shipped_layout();
    auto doc = nlohmann::json::parse(
        R"({"timestamp":"soon","product_name":null,"message":"flat","arch_bits":[64]})");
    record r = extract_record(doc, shipped);
    EXPECT_FALSE(r.timestamp);
    EXPECT_FALSE(r.product);
    EXPECT_FALSE(r.install_status);  // /message/install_status through a string
    // An array is not misshapen for a text column: it is kept as its JSON text.
    EXPECT_EQ(r.arch_bits, "[64]");
    // A document whose top level is an array has no named members, so the column is empty and
    // nothing is thrown.
    EXPECT_FALSE(extract_record(nlohmann::json::parse("[1,2]"), shipped).version);
}

// The vendor is the part of the caption before " Family", so "AuthenticAMD Family 25 Model 1
// Stepping 1" gives "AuthenticAMD".
TEST(Extract, cpu_vendor_from_the_record) {
    EXPECT_EQ(cpu_vendor_of(R"({"Caption":"AuthenticAMD Family 25 Model 1 Stepping 1","Name":"x"})"),
              "AuthenticAMD");
    // Left escaped by a template that does not unescape, or cut short.
    EXPECT_EQ(cpu_vendor_of(R"({\"Caption\":\"GenuineIntel Family 6 Model)"), "GenuineIntel");
    // A caption with nothing before "Family" gives no vendor rather than an empty text.
    EXPECT_EQ(cpu_vendor_of(R"({"Caption":" Family  Model  Stepping ","Name":""})"), std::nullopt);
    EXPECT_EQ(cpu_vendor_of("NA"), std::nullopt);
}

}  // namespace
