// userstat-host --check-templates as a program: its exit status, both output
// forms, and that it loads, starts and sends nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/integration/host_run.h"
#include "tests/integration/stub_tools.h"
#include "tests/support/isolated.h"

namespace {

const std::string examples = EXAMPLES_DIR;

struct checker_run {
    scratch_folder scratch;
    // Must stay below scratch: members are initialised in the order they are declared, and this
    // one needs the folder's path.
    stub_tools tools{scratch.path()};
    host_result result;

    // A templates folder in the scratch folder: the examples with one text
    // replaced in one of them.
    std::string templates(const std::string& name, const std::string& file = "",
                          const std::string& old_text = "", const std::string& new_text = "") {
        const std::string folder = scratch / name;
        std::filesystem::create_directories(folder);
        for (const char* each : {"message_template.json", "payload_template.json"}) {
            std::string text = read_file(examples + "/" + each);
            if (each == file) {
                const size_t at = text.find(old_text);
                // If an example is reworded and the text is gone, the test stops here instead of
                // checking an unaltered copy.
                if (at == std::string::npos) throw std::runtime_error("no " + old_text + " in " + file);
                // Replaces the first occurrence only, so old_text must be long enough to pick out
                // the place meant.
                text.replace(at, old_text.size(), new_text);
            }
            write_file_text(folder + "/" + each, text);
        }
        return folder;
    }

    void run(const std::vector<std::string>& args, const run_options& options = {}) {
        host_call call;
        call.args = args;
        call.environment = {{"PATH", path_with(tools.bin())}};
        call.folder = scratch.path();
        result = run_host_with(call, options);
    }
};

class TemplateCheckCommand : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test's body from running; in the body it would have to be repeated
    // in each test.
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

nlohmann::json parsed_output(const host_result& result) {
    try {
        return nlohmann::json::parse(result.out);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << result.out;
        // The failure is already noted, so an empty array lets the caller go on: its loop over the
        // findings does nothing, and no exception hides the output printed above.
        return nlohmann::json::array();
    }
}

TEST_F(TemplateCheckCommand, the_shipped_examples_pass_even_when_strict) {
    checker_run run;
    run.run({"--check-templates", examples, "--strict"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    const std::string last_line = "0 errors, 0 warnings, 2 notes\n";
    // Without this guard a shorter output would make the unsigned subtraction below wrap round,
    // and substr would throw.
    ASSERT_GE(run.result.out.size(), last_line.size());
    EXPECT_EQ(run.result.out.substr(run.result.out.size() - last_line.size()), last_line) << run.result.out;
    // The 2:22 is the line and column of the conversion in the template, which a change to the
    // example's layout would move.
    EXPECT_NE(run.result.out.find(examples + "/message_template.json:2:22: info: conversion 1 (%s) takes the "
                                             "product name (text, escaped by the plug-in) [conversion]\n"),
              std::string::npos)
        << run.result.out;
    EXPECT_EQ(run.result.err, "");
}

// A copy of the program with no plug-in beside it cannot make a run, but
// checks templates all the same; the stand-in tools on PATH are never called.
TEST_F(TemplateCheckCommand, loads_starts_and_sends_nothing) {
    checker_run run;
    const std::string copy = run.scratch / "userstat-host";
    run_options from_copy;
    // The words after the script become $0 and "$@": $0 is the program to copy, the rest its
    // arguments. Because of exec the copy takes the shell's place, so the status seen is the
    // copy's own.
    from_copy.under = {"/bin/sh", "-c", "cp \"$0\" '" + copy + "' && exec '" + copy + "' \"$@\""};

    // Shows first that the copy really cannot make a run; otherwise the passing check below would
    // prove nothing about the plug-in.
    run.run({"--set", "INSTALL_STATISTICS_SERVER_ADDRESS=" + closed_address}, from_copy);
    EXPECT_EQ(run.result.status, 2) << run.result.err;

    run.run({"--check-templates", examples}, from_copy);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // Finding the posted document in the output shows that the check went all the way, so the
    // empty call records below are not due to an early stop.
    EXPECT_NE(run.result.out.find("[posted-document]"), std::string::npos);
    EXPECT_TRUE(run.tools.calls("curl").empty());
    EXPECT_TRUE(run.tools.calls("wget").empty());
}

TEST_F(TemplateCheckCommand, json_output_is_one_array_of_findings_and_errors_give_status_1) {
    checker_run run;
    // Only the letter of the conversion changes, so the line and column expected below are those
    // of the same conversion in the example.
    const std::string folder =
        run.templates("letter", "message_template.json", "\"lang\": \"%s\"", "\"lang\": \"%x\"");
    run.run({"--check-templates", folder, "--format", "json"});
    EXPECT_EQ(run.result.status, 1) << run.result.err;
    const nlohmann::json findings = parsed_output(run.result);
    ASSERT_TRUE(findings.is_array());
    ASSERT_FALSE(findings.empty());
    bool found = false;
    for (const nlohmann::json& f : findings) {
        ASSERT_TRUE(f.is_object()) << f;
        // The JSON parser keeps a whole number without a sign as unsigned, so a negative or
        // fractional position would fail here.
        EXPECT_TRUE(f["file"].is_string() && f["line"].is_number_unsigned() &&
                    f["column"].is_number_unsigned() && f["severity"].is_string() && f["code"].is_string() &&
                    f["message"].is_string())
            << f;
        if (f["code"] == "refused-form") {
            found = true;
            EXPECT_EQ(f["file"], folder + "/message_template.json");
            EXPECT_EQ(f["line"], 7);
            // Columns count from 1: four blanks, "lang" with its quotes, the colon, a blank and
            // the opening quote fill 13, and the percent sign is the 14th.
            EXPECT_EQ(f["column"], 14);
            EXPECT_EQ(f["severity"], "error");
            EXPECT_EQ(f["message"], "conversion at byte 136 (%x) is not supported");
        }
    }
    EXPECT_TRUE(found) << run.result.out;
}

TEST_F(TemplateCheckCommand, the_posted_document_is_what_curl_would_send) {
    checker_run run;
    run.run({"--check-templates", examples, "--format=json"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::string document, posted;
    for (const nlohmann::json& f : parsed_output(run.result)) {
        if (f["code"] == "document") document = f["document"];
        if (f["code"] == "posted-document") {
            posted = f["document"];
            // The message must give the size of the very text in the finding, so the two cannot
            // drift apart.
            EXPECT_NE(f["message"].get<std::string>().find(std::to_string(posted.size()) + " bytes"),
                      std::string::npos)
                << f;
        }
    }
    // Ends the test if no document finding came, since comparing two empty texts below could pass
    // without showing anything.
    ASSERT_FALSE(document.empty());
    EXPECT_EQ(posted, as_curl_posts(document));
    EXPECT_NO_THROW(nlohmann::json::parse(posted));
}

TEST_F(TemplateCheckCommand, strict_makes_a_warning_fail_the_check) {
    checker_run run;
    // Removes the whole line with its conversion, so the template takes one value fewer, 14 of 15,
    // and is still valid JSON.
    const std::string folder =
        run.templates("dropped", "message_template.json", "    \"mode\": \"%s\",\n", "");
    run.run({"--check-templates", folder});
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_NE(
        run.result.out.find(folder + "/message_template.json:15:34: warning: the template takes 14 of the "
                                     "15 values; never used: integration type [unused-values]\n"),
        std::string::npos)
        << run.result.out;

    // Strict changes the finding itself as well as the status: the same unused value is now listed
    // with severity error, and no warning may remain in the array.
    run.run({"--check-templates", folder, "--strict", "--format", "json"});
    EXPECT_EQ(run.result.status, 1);
    bool found = false;
    for (const nlohmann::json& f : parsed_output(run.result)) {
        EXPECT_NE(f["severity"], "warning") << f;
        if (f["code"] == "unused-values") found = f["severity"] == "error";
    }
    EXPECT_TRUE(found) << run.result.out;
}

TEST_F(TemplateCheckCommand, a_missing_template_is_an_error_of_the_check) {
    checker_run run;
    const std::string folder = run.templates("half");
    std::filesystem::remove(folder + "/payload_template.json");
    run.run({"--check-templates", folder});
    EXPECT_EQ(run.result.status, 1);
    // No line or column follows the path, as there is no text to point into. A missing template is
    // a finding with status 1, whereas a missing folder gives status 2.
    EXPECT_NE(
        run.result.out.find(folder + "/payload_template.json: error: cannot read the template: No such file "
                                     "or directory [unreadable]\n"),
        std::string::npos)
        << run.result.out;
}

TEST_F(TemplateCheckCommand, the_vars_given_make_the_typical_installation) {
    checker_run run;
    // The quote inside LANG ends the JSON string early: the document reads "en_"US", and the
    // parser stops at the U.
    write_file_text(run.scratch / "quote.vars", "SUITE_NAME=Kova\nLANG=en_\"US\n");
    run.run({"--check-templates", examples, "--vars", run.scratch / "quote.vars"});
    EXPECT_EQ(run.result.status, 1);
    // The position is that of the conversion in the template, where the maintainer can act, and
    // not a place in the filled-in document.
    EXPECT_NE(run.result.out.find(examples + "/message_template.json:7:14: error: the document of a typical "
                                             "installation is not JSON: "),
              std::string::npos)
        << run.result.out;
    // The finding is matched in two pieces, so that the JSON parser's own words between them are
    // not pinned.
    EXPECT_NE(run.result.out.find("; the parser stopped inside the language, the value of conversion 6 (%s) "
                                  "[invalid-json]\n"),
              std::string::npos)
        << run.result.out;
}

TEST_F(TemplateCheckCommand, gives_status_2_when_it_cannot_run) {
    struct row {
        const char* name;
        // A function and not a ready list, because the scratch folder's path is known only once
        // the row's checker_run exists.
        std::function<std::vector<std::string>(checker_run&)> args;
        std::string error_start;
    };
    const row cases[] = {
        {"missing folder",
         [](checker_run& r) {
             return std::vector<std::string>{"--check-templates", r.scratch / "none"};
         },
         "userstat-host: cannot read the templates folder "},
        {"a file for the folder",
         [](checker_run&) {
             return std::vector<std::string>{"--check-templates", examples + "/message_template.json"};
         },
         "userstat-host: the templates folder "},
        {"a folder for the vars file",
         [](checker_run& r) {
             return std::vector<std::string>{"--check-templates", examples, "--vars", r.scratch.path()};
         },
         "userstat-host: cannot read the vars file "},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        checker_run run;
        run.run(c.args(run));
        EXPECT_EQ(run.result.status, 2);
        EXPECT_EQ(run.result.out, "");
        // Searching from position 0 only makes this a test of the beginning; the path and reason
        // that follow are left open.
        EXPECT_EQ(run.result.err.rfind(c.error_start, 0), 0u) << run.result.err;
    }
}

}  // namespace
