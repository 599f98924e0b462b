// The template checker's output: the text lines people read and the JSON
// document that CI systems parse, with the exit status that goes with them.
#include "host/check/template_check_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using userstat_host::finding;
using userstat_host::severity;

std::vector<finding> sample_findings() {
    return {
        {"t/message_template.json", 7, 19, severity::error, "refused-form",
         "conversion at byte 141 (%\") is not supported", ""},
        {"t/message_template.json", 7, 19, severity::warning, "lone-percent", "write %% for one", ""},
        {"t/payload_template.json", 3, 22, severity::note, "not-utf8", "bytes \xE9 from 0x80 up", ""},
        {"t/payload_template.json", 0, 0, severity::info, "document", "the document:", "{\n  \"a\": 1\n}"},
    };
}

TEST(TemplateCheckReport, text_gives_one_line_per_finding_then_the_counts) {
    EXPECT_EQ(
        userstat_host::findings_as_text(sample_findings()),
        "t/message_template.json:7:19: error: conversion at byte 141 (%\") is not supported [refused-form]\n"
        "t/message_template.json:7:19: warning: write %% for one [lone-percent]\n"
        "t/payload_template.json:3:22: note: bytes \xE9 from 0x80 up [not-utf8]\n"
        "t/payload_template.json: info: the document: [document]\n"
        "{\n  \"a\": 1\n}\n"
        "1 error, 1 warning, 1 note\n");
}

TEST(TemplateCheckReport, json_is_one_array_of_findings_that_a_parser_reads) {
    const nlohmann::json parsed = nlohmann::json::parse(userstat_host::findings_as_json(sample_findings()));
    ASSERT_TRUE(parsed.is_array());
    // Asserted because the elements up to index 3 are read below, and indexing a const JSON array
    // past its end is undefined.
    ASSERT_EQ(parsed.size(), 4u);
    const nlohmann::json& first = parsed[0];
    EXPECT_EQ(first["file"], "t/message_template.json");
    EXPECT_EQ(first["line"], 7);
    EXPECT_EQ(first["column"], 19);
    EXPECT_EQ(first["severity"], "error");
    EXPECT_EQ(first["code"], "refused-form");
    EXPECT_EQ(first["message"], "conversion at byte 141 (%\") is not supported");
    // The key is left out when a finding has an empty document, rather than written as an empty
    // text.
    EXPECT_FALSE(first.contains("document"));
    // A byte that is not UTF-8 is replaced, so the output stays JSON.
    EXPECT_EQ(parsed[2]["message"], "bytes \xEF\xBF\xBD from 0x80 up");
    EXPECT_EQ(parsed[3]["line"], 0);
    EXPECT_EQ(parsed[3]["document"], "{\n  \"a\": 1\n}");
}

TEST(TemplateCheckReport, the_exit_status_is_one_for_any_error) {
    std::vector<finding> findings = sample_findings();
    EXPECT_EQ(userstat_host::exit_status_of(findings), 1);
    // The first finding is the only error; with a warning, a note and an info left, the status
    // falls to 0.
    findings.erase(findings.begin());
    EXPECT_EQ(userstat_host::exit_status_of(findings), 0);
    // No findings still give an array, so a parser needs no special case for empty output.
    EXPECT_EQ(userstat_host::findings_as_json({}), "[]\n");
}

}  // namespace
