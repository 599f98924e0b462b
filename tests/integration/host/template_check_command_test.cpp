// userstat-host --check-templates as a program: its exit status, both output
// forms, and that it loads, starts and sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

using ::testing::HasSubstr;

// Runs the template checker on the shipped examples, on altered copies of them and on small
// templates written here, and compares exit status, standard output and standard error. A test
// makes a checker_run, may build a folder with templates(), starts the program with run() and then
// reads result, which belongs to the latest run. The statuses expected are 0 for a passed check, 1
// for a check with errors and 2 when the program cannot do its work.
const std::string examples = EXAMPLES_DIR;

// A run of the host with only the options a test gives, and stand-in tools
// first on PATH that show whether anything was sent.
struct checker_run : installer_run {
    // The base class, and with it the scratch folder, is built before this member, so the path is
    // ready here. The stubs' records lie in that folder and add up over all runs of one
    // checker_run.
    stub_tools tools{scratch.path()};

    checker_run() : installer_run(false) {
        plugin_and_log = false;
        environment = {{"PATH", path_with(tools.bin())}};
    }

    // A templates folder in the scratch folder: the examples with one text
    // replaced in one of them.
    std::string templates(const std::string& name, const std::string& file = "",
                          const std::string& old_text = "", const std::string& new_text = "") {
        // With FILE left empty neither name matches and both examples are copied unchanged. Only
        // the first place that holds the old text is replaced.
        const std::string folder = scratch / name;
        std::filesystem::create_directories(folder);
        for (const char* each : {"message_template.json", "payload_template.json"}) {
            std::string text = read_file(examples + "/" + each);
            if (each == file) {
                const size_t at = text.find(old_text);
                // If an example no longer holds the text, the test stops here instead of checking
                // an unaltered copy.
                if (at == std::string::npos) throw std::runtime_error("no " + old_text + " in " + file);
                text.replace(at, old_text.size(), new_text);
            }
            write_text_file(folder + "/" + each, text);
        }
        return folder;
    }

    // Sets both the arguments and the options each time, so that nothing such as a wrapper command
    // carries over from an earlier run of the same object.
    void run(const std::vector<std::string>& host_args, const run_options& run_with = {}) {
        args = host_args;
        options = run_with;
        installer_run::run();
    }
};

class TemplateCheckCommand : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

// Output that does not parse is reported as a failure with its text, and the empty array returned
// lets the caller's loops run zero times instead of an exception ending the test.
nlohmann::json parsed_output(const host_result& result) {
    try {
        return nlohmann::json::parse(result.out);
    } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << result.out;
        return nlohmann::json::array();
    }
}

TEST_F(TemplateCheckCommand, the_shipped_examples_pass_even_when_strict_and_say_only_their_findings) {
    checker_run run;
    run.run({"--check-templates", examples, "--strict"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const std::string summary = "0 errors, 0 warnings, ";
    // The output ends with a line feed, so the search starts one byte before it and finds the end
    // of the line above the summary. For "a\nb\n", four bytes long, it starts at 2 and finds 1, so
    // the last line begins at 2. With a single line it finds nothing, and npos + 1 wraps to 0, the
    // start of the output.
    const size_t last_line = run.result.out.rfind('\n', run.result.out.size() - 2);
    EXPECT_EQ(run.result.out.compare(last_line + 1, summary.size(), summary), 0) << run.result.out;
    // Above the summary, only notes: no conversion and no document.
    std::istringstream lines(run.result.out.substr(0, last_line + 1));
    for (std::string line; std::getline(lines, line);) EXPECT_THAT(line, HasSubstr(": note: "));
}

// Values that the templates leave out or that need no escaping: nothing to
// note, so the whole output is the summary.
TEST_F(TemplateCheckCommand, a_passing_check_prints_only_its_summary) {
    checker_run run;
    const std::string folder = run.scratch / "quiet";
    std::filesystem::create_directories(folder);
    // %.0s takes a value but prints nothing of it. Five values are printed and ten are taken this
    // way, so all fifteen are used and none shifts into another's place; a plain omission would
    // bring a warning.
    write_text_file(folder + "/message_template.json",
                    "{%.0s%.0s\"status\": \"%s\", \"installer\": \"%s\", \"ui\": \"%s\"%.0s, \"machine\": "
                    "\"%s\"%.0s%.0s%.0s%.0s%.0s, \"install_time\": \"%s\"%.0s%.0s}");
    // Ten conversions again use every value; the tenth is the message, which stands without quotes
    // because it is inserted as a JSON object.
    write_text_file(folder + "/payload_template.json",
                    "{\"t\": %d%.0s, \"action\": \"%s\"%.0s%.0s%.0s, \"bits\": %s, \"source\": \"%s\"%.0s, "
                    "\"message\": %s}\n");
    run.run({"--check-templates", folder});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, "0 errors, 0 warnings, 0 notes\n");
    EXPECT_EQ(run.result.err, "");
}

TEST_F(TemplateCheckCommand, explain_adds_every_conversion_with_its_member_and_the_document_once) {
    checker_run run;
    run.run({"--check-templates", examples, "--explain"});
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // Columns count from 1 and point at the percent sign: four blanks, the 14 characters of
    // "product_name" with its quotes, a colon, a blank and the opening quote take 21 columns, so
    // the conversion is at 22.
    EXPECT_THAT(run.result.out,
                HasSubstr(examples + "/message_template.json:2:22: info: conversion 1 (%s) fills "
                                     "message.product_name with the product name (text, escaped by the "
                                     "plug-in) [conversion]\n"));
    EXPECT_THAT(run.result.out,
                HasSubstr(examples + "/payload_template.json:11:16: info: conversion 10 (%s) fills "
                                     "message with the message (a JSON object, inserted as it is) "
                                     "[conversion]\n"));
    const std::string stamp = "\"timestamp\": 1767225600";
    const size_t first = run.result.out.find(stamp);
    // Has to stop the test when nothing is found: npos + 1 would wrap to 0 and the second search
    // would start from the beginning.
    ASSERT_NE(first, std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.out.find(stamp, first + 1), std::string::npos) << run.result.out;
}

// A copy of the program with no plug-in beside it cannot make a run, but
// checks templates all the same; the stand-in tools on PATH are never called.
TEST_F(TemplateCheckCommand, loads_starts_and_sends_nothing) {
    checker_run run;
    const std::string copy = run.scratch / "userstat-host";
    run_options from_copy;
    // The host program and its arguments follow these words, so the shell sees the program as $0
    // and the arguments as "$@". The exec puts the copy in the shell's place, so the status seen
    // is the copy's own.
    from_copy.under = {"/bin/sh", "-c", "cp \"$0\" '" + copy + "' && exec '" + copy + "' \"$@\""};

    // The control run: status 2 shows that the copy really cannot make a run, without which the
    // passing check below would prove little.
    run.run({"--set", "INSTALL_STATISTICS_SERVER_ADDRESS=" + closed_address}, from_copy);
    EXPECT_EQ(run.result.status, 2) << run.result.err;

    run.run({"--check-templates", examples}, from_copy);
    EXPECT_EQ(run.result.status, 0) << run.result.out << run.result.err;
    // The summary must start right after the line feed that ends the line before it, so it is the
    // last line of the output.
    EXPECT_EQ(run.result.out.rfind("0 errors, 0 warnings, "),
              run.result.out.rfind('\n', run.result.out.size() - 2) + 1)
        << run.result.out;
    EXPECT_TRUE(run.tools.calls("curl").empty());
    EXPECT_TRUE(run.tools.calls("wget").empty());
}

TEST_F(TemplateCheckCommand, json_output_is_one_array_of_findings_and_errors_give_status_1) {
    checker_run run;
    // The new text is as long as the old, so the positions of everything else in the file stay the
    // same.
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
        EXPECT_TRUE(f["file"].is_string() && f["line"].is_number_unsigned() &&
                    f["column"].is_number_unsigned() && f["severity"].is_string() && f["code"].is_string() &&
                    f["message"].is_string())
            << f;
        // Other findings may stand beside this one, so only this code is compared in full, and the
        // flag catches a list that lacks it.
        if (f["code"] == "refused-form") {
            found = true;
            EXPECT_EQ(f["file"], folder + "/message_template.json");
            EXPECT_EQ(f["line"], 7);
            EXPECT_EQ(f["column"], 14);
            EXPECT_EQ(f["severity"], "error");
            EXPECT_EQ(f["message"], "conversion at byte 136 (%x) is not supported");
        }
    }
    EXPECT_TRUE(found) << run.result.out;
}

// The file that both tools post byte for byte is the document shown.
TEST_F(TemplateCheckCommand, json_output_has_the_document_only_when_explained) {
    checker_run run;
    // The format is joined to its option here and given as a separate argument in the test above,
    // so both spellings are covered.
    run.run({"--check-templates", examples, "--format=json"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    for (const nlohmann::json& f : parsed_output(run.result)) EXPECT_NE(f["severity"], "info") << f;

    run.run({"--check-templates", examples, "--format=json", "--explain"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::vector<std::string> documents;
    for (const nlohmann::json& f : parsed_output(run.result)) {
        if (!f.contains("document")) continue;
        EXPECT_EQ(f["code"], "document") << f;
        documents.push_back(f["document"]);
        // The size in the message must equal the byte length of the document after JSON
        // unescaping, not of its escaped form in the output.
        EXPECT_THAT(f["message"].get<std::string>(),
                    HasSubstr(", posted as it is, " + std::to_string(documents.back().size()) + " bytes"))
            << f;
    }
    ASSERT_EQ(documents.size(), 1u) << run.result.out;
    // The document is a string inside the findings, so it needs a parse of its own to show that it
    // is valid JSON.
    EXPECT_NO_THROW(nlohmann::json::parse(documents[0]));
}

TEST_F(TemplateCheckCommand, strict_makes_a_warning_fail_the_check) {
    checker_run run;
    const std::string folder =
        run.templates("dropped", "message_template.json", "    \"mode\": \"%s\",\n", "");
    run.run({"--check-templates", folder});
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_THAT(run.result.out,
                HasSubstr(folder + "/message_template.json:3:24: warning: member install_status takes the "
                                   "mode; in the shipped layout it takes the install status "
                                   "[shifted-value]\n"));
    EXPECT_THAT(run.result.out,
                HasSubstr(folder + "/message_template.json:15:34: warning: the template takes 14 of the "
                                   "15 values; never used: integration type [unused-values]\n"));

    run.run({"--check-templates", folder, "--strict", "--format", "json"});
    EXPECT_EQ(run.result.status, 1);
    bool found = false;
    for (const nlohmann::json& f : parsed_output(run.result)) {
        // Strict changes the severity in the findings themselves, not only the exit status: what
        // was a warning above is now listed as an error.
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
    // No line or column follows the file name, as there is no text to point into. The missing file
    // counts as a finding with status 1, unlike a missing folder, which gives 2.
    EXPECT_THAT(run.result.out,
                HasSubstr(folder + "/payload_template.json: error: cannot read the template: No such file "
                                   "or directory [unreadable]\n"));
}

// The quote stands between the template's quotes, where the fill escapes it.
TEST_F(TemplateCheckCommand, the_vars_given_make_the_typical_installation) {
    checker_run run;
    write_text_file(run.scratch / "quote.vars", "SUITE_NAME=Kova\nLANG=en_\"US\n");
    run.run({"--check-templates", examples, "--vars", run.scratch / "quote.vars", "--explain"});
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    EXPECT_THAT(run.result.out, HasSubstr("\n    \"product_name\": \"Kova\",\n"));
    // The one quote in the vars file comes out as a backslash and a quote. Matching from line feed
    // to line feed checks the member's whole line.
    EXPECT_THAT(run.result.out, HasSubstr("\n    \"lang\": \"en_\\\"US\",\n"));
}

TEST_F(TemplateCheckCommand, gives_status_2_when_it_cannot_run) {
    struct row {
        const char* name;
        // A function rather than a list, because the paths depend on the scratch folder of a
        // checker_run that is made only inside the loop.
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
        // rfind with position 0 can match only at the very start, so this tests for a prefix; what
        // follows it in the message is left open.
        EXPECT_EQ(run.result.err.rfind(c.error_start, 0), 0u) << run.result.err;
    }
}

}  // namespace
