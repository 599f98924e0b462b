// The template checker: each broken template gives its finding at the place
// of the fault, the shipped and the guide's templates pass, and the checker
// calls a template refused exactly when the plug-in's fill refuses it.
#include "host/check/template_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/run/vars_file.h"
#include "tests/support/files.h"

namespace {

using userstat_host::check_template;
using userstat_host::check_templates;
using userstat_host::finding;
using userstat_host::severity;
using userstat_host::template_file;
using userstat_host::template_value;
using userstat_host::value_role;
using userstat_host::variable_map;

// Hands pairs of templates and a map of variables to check_templates and compares the findings
// that come back by code, level, place and message. file_at turns a path into either content or a
// failure, check_case_folder completes a case with the shipped partner, and has_finding, faults_of
// and message_of pick from the resulting list. The last test takes another path: it gives single
// files of the fuzz corpus to check_template and to fill_template with the same values, and
// compares whether each one refuses.
template_file file_at(const std::string& path) {
    // A missing path is carried as a failure inside the template_file, so reporting it is left to
    // the checker and a test can look at the finding.
    if (!std::filesystem::exists(path)) return {path, userstat_host::failure{"No such file or directory"}};
    return {path, read_file(path)};
}

variable_map example_variables() {
    const std::string name = std::string(EXAMPLES_DIR) + "/gui-success.vars";
    variable_map variables;
    const auto read = userstat_host::parse_vars_file(read_file(name), name);
    // A name that the file gives twice keeps its last value, as each assignment overwrites the one
    // before.
    for (const auto& a : *read.value) variables[a.name] = a.value;
    return variables;
}

// A case folder holds the broken template; the other one is the shipped
// example.
std::vector<finding> check_case_folder(const std::string& folder) {
    // The choice is made for each name separately, so a folder with just a payload template is
    // checked together with the shipped message template, and a fault found can only come from the
    // file in the folder as long as the shipped pair passes.
    auto pick = [&](const char* name) {
        const std::string own = folder + "/" + name;
        return file_at(std::filesystem::exists(own) ? own : std::string(EXAMPLES_DIR) + "/" + name);
    };
    return check_templates(pick("message_template.json"), pick("payload_template.json"), example_variables());
}

// Serves as the failure text of the expectations. Info findings are left out, so that the lists
// and documents they carry don't bury the faults.
std::string describe(const std::vector<finding>& findings) {
    std::string out;
    for (const finding& f : findings)
        if (f.level != severity::info)
            out += f.file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code +
                   ": " + f.message + "\n";
    return out;
}

// A multiset rather than a set, so a fault reported twice differs from one reported once. Notes
// and infos are not collected, and a case that gives some need not list them.
std::multiset<std::string> faults_of(const std::vector<finding>& findings) {
    std::multiset<std::string> codes;
    for (const finding& f : findings)
        if (f.level == severity::error || f.level == severity::warning) codes.insert(f.code);
    return codes;
}

// Compares the end of the path, since the findings carry the path the template was read from,
// which differs between a case folder and the examples. The slash in front of the name keeps a
// longer file name with the same ending from matching.
bool has_finding(const std::vector<finding>& findings, const std::string& file, const std::string& code,
                 size_t line, size_t column) {
    return std::any_of(findings.begin(), findings.end(), [&](const finding& f) {
        const std::string suffix = "/" + file;
        // The size is tested before the subtraction below: both sizes are unsigned, so for a path
        // shorter than the suffix the difference would wrap to a huge position, at which compare
        // throws.
        return f.code == code && f.line == line && f.column == column && f.file.size() >= suffix.size() &&
               f.file.compare(f.file.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

// One row of the table of faults. Only the finding named by code has its place compared; the
// others in faults are matched by code alone.
struct broken_case {
    const char* folder;  // under tests/host/check/fixtures/templates
    const char* file;    // where the fault is
    const char* code;    // the finding at the fault
    size_t line;
    size_t column;
    std::multiset<std::string> faults;  // every error and warning the case gives
};

TEST(TemplateCheck, each_broken_template_gives_its_finding_where_the_fault_is) {
    const char* const message = "message_template.json";
    const char* const payload = "payload_template.json";
    // For example, percent_at_end_of_value is looked up as lone-percent at 7:19, but its faults
    // also demand a refused-form, whose place is not compared. A template edited in the fixtures
    // shifts the lines and columns given here.
    const broken_case cases[] = {
        {"unsupported_letter", message, "refused-form", 7, 14, {"refused-form"}},
        {"percent_at_end_of_value", message, "lone-percent", 7, 19, {"refused-form", "lone-percent"}},
        // The blank makes "% s" a conversion, so every later value shifts.
        {"blank_after_percent", message, "lone-percent", 7, 30, {"lone-percent", "no-value"}},
        {"extra_conversion", message, "no-value", 17, 15, {"no-value"}},
        {"text_conversion_for_the_timestamp", payload, "wrong-kind", 2, 18, {"wrong-kind"}},
        {"integer_conversion_for_a_text", payload, "wrong-kind", 3, 22, {"wrong-kind"}},
        {"star_width", payload, "refused-form", 2, 18, {"refused-form"}},
        {"numbered_argument", payload, "refused-form", 4, 16, {"refused-form"}},
        {"field_beyond_the_fill", payload, "too-long", 6, 18, {"too-long"}},
        // The last conversion is where a sixteenth would follow; the first
        // member after the gap takes its neighbour's value.
        {"deleted_line", message, "unused-values", 15, 34, {"shifted-value", "unused-values"}},
        {"dropped_middle_line", message, "shifted-value", 4, 24, {"shifted-value", "unused-values"}},
        // Names of its own: nothing to compare, so the warning lists the members.
        {"own_layout_dropped_line", message, "unused-values", 22, 15, {"unused-values"}},
        // The fill takes the mark like any byte, so only the check can stop it.
        {"bom_in_payload", payload, "byte-order-mark", 1, 1, {"byte-order-mark", "invalid-json"}},
        {"bom_in_message", message, "byte-order-mark", 1, 1, {"byte-order-mark", "invalid-json"}},
        // Columns count bytes from 1, at the byte that is not UTF-8 itself.
        {"latin1_byte_in_the_payload", payload, "invalid-json", 3, 6, {"invalid-json"}},
        {"latin1_byte_on_line_2", message, "invalid-json", 2, 5, {"invalid-json"}},
        // Right after the value where the comma belongs, not in the next line.
        {"missing_comma", message, "invalid-json", 2, 25, {"invalid-json"}},
        {"zero_byte", message, "zero-byte", 18, 1, {"zero-byte"}},
        // The parser stops at the first byte of the value.
        {"text_outside_a_string", message, "invalid-json", 7, 13, {"outside-string", "invalid-json"}},
        // The payload's quote opens a string that the message's line feed breaks.
        {"message_in_quotes", payload, "message-in-string", 11, 17, {"message-in-string", "invalid-json"}},
        {"trailing_comma", message, "invalid-json", 17, 1, {"invalid-json"}},
        {"wide_field", message, "large-field", 7, 14, {"large-field"}},
        // Twenty bytes of the escaped control bytes end inside \u0003, and the
        // parser stops at the closing quote right after the conversion.
        {"precision_on_an_escaped_value", payload, "hostile-json", 3, 27, {"cut-value", "hostile-json"}},
        {"precision_on_the_message", payload, "cut-value", 11, 16, {"cut-value", "invalid-json"}},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::vector<finding> findings =
            check_case_folder(std::string(TEMPLATE_FIXTURES) + "/" + c.folder);
        // The two expectations complete each other: this one fixes the place of the main fault,
        // the next one makes sure that no further error or warning comes with it. Neither ends the
        // loop, so one failing folder doesn't hide the others.
        EXPECT_TRUE(has_finding(findings, c.file, c.code, c.line, c.column)) << describe(findings);
        EXPECT_EQ(faults_of(findings), c.faults) << describe(findings);
    }
}

// The parser reads the filled document, but the user edits the template, so a position in the one
// has to be traced back to the other. The test covers both origins of a faulty byte: an inserted
// value and the template's own text.
TEST(TemplateCheck, traces_a_broken_document_into_the_message_template_and_its_values) {
    const std::string folder = std::string(TEMPLATE_FIXTURES) + "/";
    const std::vector<finding> outside = check_case_folder(folder + "text_outside_a_string");
    const auto in_value = std::find_if(outside.begin(), outside.end(),
                                       [](const finding& f) { return f.code == "invalid-json"; });
    // Asserted because the iterator is dereferenced next.
    ASSERT_NE(in_value, outside.end());
    // Conversion 6 is the one at 7:13 of this template, the place that the table above expects for
    // the same folder.
    EXPECT_NE(in_value->message.find("inside the language, the value of conversion 6 (%s)"),
              std::string::npos)
        << in_value->message;

    const std::vector<finding> comma = check_case_folder(folder + "trailing_comma");
    const auto in_literal =
        std::find_if(comma.begin(), comma.end(), [](const finding& f) { return f.code == "invalid-json"; });
    ASSERT_NE(in_literal, comma.end());
    // The comma stands in the template itself, so the message speaks of a byte of the template and
    // names no conversion.
    EXPECT_NE(in_literal->message.find("stopped at this byte of the template"), std::string::npos);
}

// Gives the message of the first finding with this code. When there is none, the text "no " and
// the code is returned instead, so a comparison fails with a readable text rather than by
// dereferencing the end.
std::string message_of(const std::vector<finding>& findings, const std::string& code) {
    const auto found =
        std::find_if(findings.begin(), findings.end(), [&](const finding& f) { return f.code == code; });
    return found == findings.end() ? "no " + code : found->message;
}

TEST(TemplateCheck, lists_every_conversion_with_the_member_it_fills_and_the_value_it_takes) {
    const std::string folder = std::string(TEMPLATE_FIXTURES) + "/";
    const std::vector<finding> findings = check_case_folder(folder + "dropped_middle_line");
    std::vector<std::string> listed;
    for (const finding& f : findings)
        if (f.code == "conversion") listed.push_back(f.message);
    // The message template lost one of its 15 conversions and the payload has 10. The list holds
    // the message's first, so indexes 0 to 13 belong to the message and 14 to 23 to the payload,
    // whose numbering starts again at 1.
    ASSERT_EQ(listed.size(), 14u + 10u);
    // The install status's line is gone, so the next member takes it.
    EXPECT_EQ(
        listed[2],
        "conversion 3 (%s) fills message.installer_mode with the install status (text, a word or number "
        "of the plug-in's own)");
    // Values are handed out by position, so each member after the gap takes the value before its
    // own. The last conversion is the 14th and gets the 14th value, the download time, and the
    // 15th, the integration type, is left over.
    EXPECT_EQ(listed[13],
              "conversion 14 (%s) fills message.eclipse_integration_type with the download time (text, the "
              "installer's, escaped by the fill where it stands inside a JSON string)");
    EXPECT_EQ(listed[14], "conversion 1 (%d) fills timestamp with the timestamp (integer)");
    EXPECT_EQ(listed[23],
              "conversion 10 (%s) fills message with the message (a JSON object, inserted as it is)");
    EXPECT_EQ(
        message_of(findings, "shifted-value"),
        "member installer_mode takes the install status; in the shipped layout it takes the installer mode");
    EXPECT_EQ(message_of(findings, "unused-values"),
              "the template takes 14 of the 15 values; never used: integration type");

    // A value left out with %.0s fills no member.
    const std::string nested = std::string(EXAMPLES_DIR) + "/nested";
    const std::vector<finding> own = check_templates(file_at(nested + "/message_template.json"),
                                                     file_at(nested + "/payload_template.json"), {});
    // The vector is used again; without this the first template's 24 entries would stay in front
    // and every index below would be wrong.
    listed.clear();
    for (const finding& f : own)
        if (f.code == "conversion") listed.push_back(f.message);
    // All 15 are counted although some fill no member: %.0s prints nothing but still takes its
    // value, which keeps the later conversions in step.
    ASSERT_EQ(listed.size(), 15u + 10u);
    // There is no "fills" in this message, while the third conversion below names its member by
    // the full path through the nested objects.
    EXPECT_EQ(listed[0], "conversion 1 (%.0s) takes the product name (text, escaped by the plug-in)");
    EXPECT_EQ(
        listed[2],
        "conversion 3 (%s) fills installation.run.status with the install status (text, a word or number "
        "of the plug-in's own)");
}

TEST(TemplateCheck, a_layout_of_its_own_lists_its_members_with_the_values_they_take) {
    const std::vector<finding> findings =
        check_case_folder(std::string(TEMPLATE_FIXTURES) + "/own_layout_dropped_line");
    const std::string unused = message_of(findings, "unused-values");
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // message begins with this text. The members in between are not compared.
    EXPECT_EQ(
        unused.rfind("the template takes 14 of the 15 values; never used: integration type; its members: "
                     "installation.run.mode takes the mode, installation.run.installer takes the install "
                     "status, ",
                     0),
        0u)
        << unused;
    // The last member is checked apart from the beginning: it shows the shift reaching the end of
    // the list, where the download time lands in the member for eclipse.
    EXPECT_NE(unused.find(", installation.eclipse takes the download time"), std::string::npos) << unused;
}

// No errors and no warnings; notes are allowed.
void expect_clean(const std::vector<finding>& findings) {
    // Comparing with an empty multiset rather than testing for emptiness makes GoogleTest print
    // the codes that were found.
    EXPECT_EQ(faults_of(findings), std::multiset<std::string>()) << describe(findings);
    const auto document =
        std::find_if(findings.begin(), findings.end(), [](const finding& f) { return f.code == "document"; });
    // An assertion in a helper returns from the helper alone; the calling test goes on, so a
    // caller that needs the document has to look it up and assert again.
    ASSERT_NE(document, findings.end());
    EXPECT_NE(document->message.find(", JSON:"), std::string::npos) << document->message;
}

TEST(TemplateCheck, the_shipped_examples_pass_without_a_note) {
    const std::string folder = EXAMPLES_DIR;
    const std::vector<finding> findings =
        check_templates(file_at(folder + "/message_template.json"),
                        file_at(folder + "/payload_template.json"), example_variables());
    expect_clean(findings);
    // expect_clean lets notes through, so they are collected separately to hold the shipped pair
    // to the stricter rule.
    std::multiset<std::string> notes;
    for (const finding& f : findings)
        if (f.level == severity::note) notes.insert(f.code);
    // The installer's texts all stand between quotes, where the fill
    // escapes them, and bytes that are not UTF-8 are escaped too.
    EXPECT_EQ(notes, std::multiset<std::string>()) << describe(findings);
}

TEST(TemplateCheck, the_document_shown_is_the_body_posted_byte_for_byte) {
    const std::string folder = EXAMPLES_DIR;
    const std::vector<finding> findings =
        check_templates(file_at(folder + "/message_template.json"),
                        file_at(folder + "/payload_template.json"), example_variables());
    // Counts the findings that carry a document. Without it the loop would pass if none did, as
    // its expectations stand behind the continue.
    size_t shown = 0;
    for (const finding& f : findings) {
        if (f.document.empty()) continue;
        ++shown;
        EXPECT_EQ(f.code, "document");
        EXPECT_NE(f.document.find("\"product_name\": \"Kova Studio 2026\",\n"), std::string::npos)
            << f.document;
        EXPECT_NE(f.document.find("\"lang\": \"en_US\""), std::string::npos) << f.document;
        // The count in the message must equal the size of the document in the same finding, so
        // neither may be shortened or given an extra line feed for display.
        EXPECT_NE(f.message.find("posted as it is, " + std::to_string(f.document.size()) + " bytes, JSON:"),
                  std::string::npos)
            << f.message;
    }
    EXPECT_EQ(shown, 1u);
}

// Between quotes the fill escapes the installer's text; outside them
// nothing does, and only there is it noted.
TEST(TemplateCheck, an_installer_text_breaks_the_document_only_outside_a_string) {
    variable_map variables = example_variables();
    variables["LANG"] = "en_\"US\\";
    const std::string folder = EXAMPLES_DIR;
    const std::vector<finding> quoted = check_templates(
        file_at(folder + "/message_template.json"), file_at(folder + "/payload_template.json"), variables);
    expect_clean(quoted);
    const auto document =
        std::find_if(quoted.begin(), quoted.end(), [](const finding& f) { return f.code == "document"; });
    ASSERT_NE(document, quoted.end());
    // Undoing the C++ escapes gives "en_\"US\\" in the document: the quote and the backslash have
    // each gained one backslash.
    EXPECT_NE(document->document.find("\"lang\": \"en_\\\"US\\\\\""), std::string::npos)
        << document->document;

    // check_case_folder takes the example variables, not the map changed above, so the note comes
    // from where the conversion stands and not from a harmful value.
    const std::vector<finding> bare =
        check_case_folder(std::string(TEMPLATE_FIXTURES) + "/text_outside_a_string");
    EXPECT_EQ(
        message_of(bare, "raw-values"),
        "inserted as the installer gave them, outside any JSON string, where nothing escapes them: language "
        "(7:13); a quote, a backslash or a control byte in one of these texts would break the document "
        "(between quotes the plug-in escapes them; %.0s leaves a value out)");
}

// A Latin-1 language that brings its own quotes, put outside a string by the
// template: the sample document is not JSON, which is an error naming the
// language, and no other field is blamed for it.
TEST(TemplateCheck, a_raw_value_with_bytes_that_are_not_utf8_is_named_as_what_breaks_the_document) {
    variable_map variables = example_variables();
    // Written as two literals because a hex escape takes every hex digit that follows: in one
    // literal the "a" of "ais" would be read as part of \xE7. The value brings its own quotes, so
    // the byte 0xE7 is the one thing that keeps it from being a JSON string.
    variables["LANG"] =
        "\"fran\xE7"
        "ais\"";
    const std::string folder = std::string(TEMPLATE_FIXTURES) + "/text_outside_a_string";
    // Called directly, as check_case_folder would use the example variables and lose the changed
    // LANG.
    const std::vector<finding> findings =
        check_templates(file_at(folder + "/message_template.json"),
                        file_at(std::string(EXAMPLES_DIR) + "/payload_template.json"), variables);
    // The parentheses around the multiset are needed: the preprocessor doesn't group by braces and
    // would split the macro's arguments at the comma.
    EXPECT_EQ(faults_of(findings), (std::multiset<std::string>{"outside-string", "invalid-json"}))
        << describe(findings);
    const auto broken = std::find_if(findings.begin(), findings.end(),
                                     [](const finding& f) { return f.code == "invalid-json"; });
    ASSERT_NE(broken, findings.end());
    EXPECT_EQ(broken->level, severity::error);
    EXPECT_EQ(broken->line, 7u);
    EXPECT_EQ(broken->column, 13u);
    // The message has to give both the place where the parser stopped and the cause, since here
    // the conversion is blamed for its value and not just for its position.
    EXPECT_NE(broken->message.find("the parser stopped inside the language, the value of conversion 6 (%s). "
                                   "The language breaks it: it holds a byte that is not UTF-8"),
              std::string::npos)
        << broken->message;
}

TEST(TemplateCheck, an_unreadable_template_is_an_error_about_the_whole_file) {
    const template_file missing{"nowhere/payload_template.json",
                                userstat_host::failure{"No such file or directory"}};
    // The message template is readable, yet nothing is reported about it: one unreadable file
    // leaves a single finding in all.
    const std::vector<finding> findings =
        check_templates(file_at(std::string(EXAMPLES_DIR) + "/message_template.json"), missing, {});
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].code, "unreadable");
    EXPECT_EQ(findings[0].level, severity::error);
    EXPECT_EQ(findings[0].file, missing.path);
    EXPECT_EQ(findings[0].line, 0u);
}

TEST(TemplateCheck, strict_makes_every_warning_an_error) {
    std::vector<finding> findings = check_case_folder(std::string(TEMPLATE_FIXTURES) + "/deleted_line");
    // Changes the findings in place.
    userstat_host::make_warnings_errors(findings);
    for (const finding& f : findings) EXPECT_NE(f.level, severity::warning) << f.code;
    // The loop above would also pass if the warnings had been dropped; this shows that one of them
    // is still there, now as an error.
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const finding& f) {
        return f.code == "unused-values" && f.level == severity::error;
    }));
}

// The guide quotes its example templates from files: each quoted block,
// marked with the file it shows, must be that file, and each pair of
// templates must pass.
TEST(TemplateCheck, the_guides_examples_are_the_files_and_pass) {
    const std::string guide = read_file(std::string(DOCS_DIR) + "/templates.md");
    const std::string marker = "<!-- file: ";
    std::set<std::string> folders;
    size_t quoted = 0;
    // Each pass starts at a marker and the next search begins one byte further on, so the same
    // marker is not found again. The loop ends when no marker follows.
    for (size_t at = guide.find(marker); at != std::string::npos; at = guide.find(marker, at + 1)) {
        const size_t name_end = guide.find(" -->", at);
        ASSERT_NE(name_end, std::string::npos);
        // Takes what stands between the marker and " -->", so a mark for
        // examples/message_template.json gives just that path, relative to SOURCE_DIR.
        const std::string name = guide.substr(at + marker.size(), name_end - at - marker.size());
        // Searched from the end of the mark, so the block compared is the next json block after
        // it; other text may stand between the two.
        const size_t fence = guide.find("```json\n", name_end);
        ASSERT_NE(fence, std::string::npos) << name;
        const size_t body = fence + std::strlen("```json\n");
        const size_t close = guide.find("\n```", body);
        ASSERT_NE(close, std::string::npos) << name;
        // The line feed found at close belongs to the file's last line, not to the fence, hence
        // the + 1. With body at 100 and close at 150 the text compared has 51 bytes, the last of
        // them that line feed. A file without a final line feed would not match.
        EXPECT_EQ(guide.substr(body, close + 1 - body), read_file(std::string(SOURCE_DIR) + "/" + name))
            << name;
        folders.insert(std::filesystem::path(name).parent_path().string());
        ++quoted;
    }
    // Two folders with two templates each. The fixed count catches a mark that was lost or
    // misspelt in the guide, whose block the loop would silently pass over.
    EXPECT_EQ(quoted, 4u);
    EXPECT_EQ(folders, (std::set<std::string>{"examples", "examples/nested"}));
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        const std::string path = std::string(SOURCE_DIR) + "/" + folder;
        expect_clean(check_templates(file_at(path + "/message_template.json"),
                                     file_at(path + "/payload_template.json"), example_variables()));
    }
}

// The fuzz target's values: the integer, then five texts.
std::vector<template_value> fuzz_values(std::time_t integer) {
    // The order matters, since a template's conversions take the values by position: the first one
    // gets the integer, the next five the texts.
    std::vector<template_value> values = {{"integer", "integer", value_role::integer, integer}};
    // Chosen to exercise the fill: an empty text, characters that JSON escapes, and a valid
    // two-byte UTF-8 character followed by 0xFF, which no UTF-8 text contains.
    const char* const texts[] = {"alpha", "", "quote\" slash/ tab\t", "\xC3\xA9\xFF", "0123456789"};
    // The bound is the number of texts above and has to change with it.
    for (size_t i = 0; i < 5; ++i)
        values.push_back({"text_" + std::to_string(i + 1), "text " + std::to_string(i + 1),
                          value_role::installer_text, std::string(texts[i])});
    return values;
}

TEST(TemplateCheck, reports_a_refusal_exactly_when_the_fill_refuses_for_the_fuzz_corpus) {
    size_t files = 0, refused = 0;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_CORPUS_DIR)) {
        const std::string bytes = read_file(entry.path().string());
        // A corpus file is 8 bytes for the integer followed by the template. Shorter files hold no
        // whole integer and are skipped uncounted; one of exactly 8 bytes is tested as an empty
        // template.
        if (bytes.size() < 8) continue;
        std::time_t integer;
        // Copied rather than read through a cast pointer, as the string's bytes need not be
        // aligned for a time_t. The bytes are taken in the machine's own order.
        std::memcpy(&integer, bytes.data(), sizeof integer);
        const std::string content = bytes.substr(8);
        const std::vector<template_value> values = fuzz_values(integer);
        std::vector<fill_value> samples;
        // The fill gets the very samples that the checker gets, in the same order, so a difference
        // in the outcome can't come from the values.
        for (const template_value& value : values) samples.push_back(value.sample);

        std::string refusal;
        // The filled text is not used; the outcome is read from refusal, which is taken as a
        // refusal when it is not empty. The fill gets a C string, which ends at the first zero
        // byte, while the checker below is given all of the content.
        fill_template(content.c_str(), samples, refusal);
        const std::vector<finding> findings = check_template(entry.path().string(), content, values);
        // Only findings that stand for a refusal by the fill count here. Others, such as a
        // document that isn't JSON, are faults to the checker but don't stop the fill.
        const bool checker_refuses =
            std::any_of(findings.begin(), findings.end(), userstat_host::is_fill_refusal);
        EXPECT_EQ(checker_refuses, !refusal.empty()) << entry.path() << ": " << refusal << "\n"
                                                     << describe(findings);
        ++files;
        if (!refusal.empty()) ++refused;
    }
    // Both outcomes occur, so the comparison shows something either way.
    EXPECT_GE(files, 5u);
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, files);
}

}  // namespace
