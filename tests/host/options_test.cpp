// The command line of userstat-host: what each accepted line asks for, and
// which lines are refused before anything runs.
#include "host/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using userstat_host::host_options;
using userstat_host::parse_command_line;

// A command line that must parse, with a check that looks only at the fields this line is about.
struct accepted_case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const host_options&)> check;
};

TEST(CommandLine, accepted_lines_give_the_options_they_name) {
    const accepted_case cases[] = {
        {"nothing: defaults",
         {},
         [](const host_options& o) {
             EXPECT_FALSE(o.help);
             EXPECT_FALSE(o.version);
             EXPECT_FALSE(o.plugin);
             EXPECT_FALSE(o.serve);
             // Port 0 is the value when none is given, and it is also the lowest value --port
             // accepts.
             EXPECT_EQ(o.port, 0);
             EXPECT_TRUE(o.edits.empty());
             EXPECT_FALSE(o.arch);
             EXPECT_FALSE(o.timing);
         }},
        {"value as the next argument or after =",
         {"--plugin", "a.so", "--log=x.log", "--templates", "examples"},
         [](const host_options& o) {
             // value_or turns an option that was not set into an empty text, so a missing value
             // shows as a failed comparison and is never dereferenced.
             EXPECT_EQ(o.plugin.value_or(""), "a.so");
             EXPECT_EQ(o.log_file.value_or(""), "x.log");
             EXPECT_EQ(o.templates.value_or(""), "examples");
         }},
        {"sets and unsets keep command-line order",
         {"--set", "A=1", "--unset", "A", "--set=B=x=y", "--set", "gui"},
         [](const host_options& o) {
             // The size is asserted first because the lines below index the edits. ASSERT leaves
             // only this lambda, and the loop goes on with the next case.
             ASSERT_EQ(o.edits.size(), 4u);
             EXPECT_FALSE(o.edits[0].unset);
             EXPECT_EQ(o.edits[0].name, "A");
             EXPECT_EQ(o.edits[0].value, "1");
             // Sets and unsets share one list, since their order decides the result: A is set and
             // then unset here, and two separate lists would lose that.
             EXPECT_TRUE(o.edits[1].unset);
             EXPECT_EQ(o.edits[1].name, "A");
             EXPECT_EQ(o.edits[2].name, "B");
             // Only the first equals sign after the name divides, so B=x=y gives the value x=y. In
             // the form --set=B=x=y the one after --set is taken off before that.
             EXPECT_EQ(o.edits[2].value, "x=y");
             EXPECT_EQ(o.edits[3].name, "gui");
             // A name alone is a set with an empty value, not an unset.
             EXPECT_EQ(o.edits[3].value, "");
         }},
        {"a set value is verbatim",
         {"--set", "A= a\\n'b'\n"},
         [](const host_options& o) {
             ASSERT_EQ(o.edits.size(), 1u);
             // The leading space, the quotes, the backslash followed by n and the real line break
             // at the end all stay as given: nothing is trimmed, unquoted or unescaped.
             EXPECT_EQ(o.edits[0].value, " a\\n'b'\n");
         }},
        {"several vars files in order",
         {"--vars", "a.vars", "--vars=b.vars"},
         [](const host_options& o) {
             // The option may be repeated, and the order is kept whichever way each value is
             // written, because later files win over earlier ones.
             EXPECT_EQ(o.vars_files, (std::vector<std::string>{"a.vars", "b.vars"}));
         }},
        {"empty arch is allowed",
         {"--arch", ""},
         [](const host_options& o) { EXPECT_EQ(o.arch.value_or("-"), ""); }},
        {"serve with port and TLS",
         {"--serve", "--port", "8443", "--tls-cert", "c.pem", "--tls-key", "k.pem"},
         [](const host_options& o) {
             EXPECT_TRUE(o.serve);
             // The port arrives as a number, while the certificate and key stay the names that
             // were given.
             EXPECT_EQ(o.port, 8443);
             EXPECT_EQ(o.tls_cert.value_or(""), "c.pem");
             EXPECT_EQ(o.tls_key.value_or(""), "k.pem");
         }},
        {"port bounds",
         {"--serve", "--port", "65535"},
         [](const host_options& o) { EXPECT_EQ(o.port, 65535); }},
        {"timing", {"--timing"}, [](const host_options& o) { EXPECT_TRUE(o.timing); }},
        {"help", {"--vars", "x", "--help"}, [](const host_options& o) { EXPECT_TRUE(o.help); }},
        {"template check with its own options",
         {"--check-templates", "t", "--strict", "--format=json", "--vars", "a.vars", "--set", "LANG=de"},
         [](const host_options& o) {
             // A template check shares --vars, --set and --unset with a run. Its remaining options
             // are refused outside a check.
             EXPECT_EQ(o.check_templates.value_or(""), "t");
             EXPECT_TRUE(o.strict);
             EXPECT_EQ(o.format.value_or(""), "json");
             EXPECT_EQ(o.vars_files, (std::vector<std::string>{"a.vars"}));
         }},
        {"help wins over checks that span options",
         {"--port", "1", "--help"},
         [](const host_options& o) { EXPECT_TRUE(o.help); }},
        {"version", {"--version"}, [](const host_options& o) { EXPECT_TRUE(o.version); }},
        {"version wins over checks that span options",
         {"--tls-key", "k", "--version"},
         [](const host_options& o) { EXPECT_TRUE(o.version); }},
        {"help may be asked for twice",
         {"--help", "--help"},
         [](const host_options& o) { EXPECT_TRUE(o.help); }},
        {"calls at the top of the range",
         {"--calls", "1000"},
         [](const host_options& o) { EXPECT_EQ(o.calls, 1000); }},
        {"one call by default", {"--serve"}, [](const host_options& o) { EXPECT_EQ(o.calls, 1); }},
        {"the checker explains",
         {"--check-templates", "t", "--explain"},
         [](const host_options& o) {
             // Explaining does not switch on strict: the two flags are independent.
             EXPECT_TRUE(o.explain);
             EXPECT_FALSE(o.strict);
         }},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse_command_line(c.args);
        // The error is compared before the value is required, so a line that is wrongly refused
        // shows its reason in the test output.
        EXPECT_EQ(result.error, "");
        // A missing value ends the whole test here, since the check below needs options to look
        // at. The cases after it are then not run.
        ASSERT_TRUE(result.value.has_value());
        c.check(*result.value);
    }
}

// A command line that must be refused, with the full text of the message, so a change of wording
// has to be made here as well.
struct refused_case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
};

TEST(CommandLine, refuses_bad_lines_with_the_reason) {
    // One message serves every option that a template check doesn't take. The adjacent literals
    // join into a single line of text.
    const std::string check_only =
        "--check-templates loads and runs nothing: it takes only --vars, --set, --unset, --strict, --format "
        "and "
        "--explain";
    // Some lines break more than one rule, and the expected text fixes which is reported. A lone
    // --tls-key is told that it needs --serve, not that its partner is missing. With --port 80 and
    // --check-templates the answer is the check's own message, although --port also lacks --serve.
    // A second --format is refused even though both values are valid.
    const refused_case cases[] = {
        {"unknown option", {"--serve", "--bogus"}, "unknown option '--bogus'"},
        {"unknown option with value", {"--colour=red"}, "unknown option '--colour'"},
        {"single hyphen", {"-s"}, "unknown option '-s'"},
        {"positional argument",
         {"libuserstat.so"},
         "unexpected argument 'libuserstat.so' (this program takes options only)"},
        {"missing value at the end", {"--vars"}, "--vars needs a value"},
        {"value given to a flag", {"--serve=yes"}, "--serve takes no value"},
        {"empty plug-in name", {"--plugin="}, "--plugin needs a non-empty value"},
        {"plug-in twice", {"--plugin", "a.so", "--plugin", "b.so"}, "--plugin given twice"},
        {"serve twice", {"--serve", "--serve"}, "--serve given twice"},
        {"timing twice", {"--timing", "--timing"}, "--timing given twice"},
        {"set without a name", {"--set", "=x"}, "--set needs NAME=VALUE or NAME, not '=x'"},
        {"set with a bad name", {"--set", "A B=x"}, "--set needs NAME=VALUE or NAME, not 'A B=x'"},
        {"unset with a value", {"--unset", "A=1"}, "--unset needs a variable name, not 'A=1'"},
        {"port out of range",
         {"--serve", "--port", "65536"},
         "--port needs a number from 0 to 65535, not '65536'"},
        {"port not a number",
         {"--serve", "--port", "80a"},
         "--port needs a number from 0 to 65535, not '80a'"},
        {"negative port", {"--serve", "--port=-1"}, "--port needs a number from 0 to 65535, not '-1'"},
        {"port without serve", {"--port", "80"}, "--port needs --serve"},
        {"TLS without serve", {"--tls-cert", "c", "--tls-key", "k"}, "--tls-cert needs --serve"},
        {"key alone without serve", {"--tls-key", "k"}, "--tls-key needs --serve"},
        {"certificate without key", {"--serve", "--tls-cert", "c"}, "--tls-cert and --tls-key go together"},
        {"key without certificate", {"--serve", "--tls-key", "k"}, "--tls-cert and --tls-key go together"},
        {"strict without a check", {"--strict"}, "--strict needs --check-templates"},
        {"format without a check", {"--format", "text"}, "--format needs --check-templates"},
        {"explain without a check", {"--serve", "--explain"}, "--explain needs --check-templates"},
        {"explain twice", {"--check-templates", "t", "--explain", "--explain"}, "--explain given twice"},
        {"format twice, however valid",
         {"--check-templates", "t", "--format=text", "--format=json"},
         "--format given twice"},
        {"check twice",
         {"--check-templates", "t", "--check-templates", "u"},
         "--check-templates given twice"},
        {"empty vars file name", {"--vars="}, "--vars needs a non-empty value"},
        {"empty check folder", {"--check-templates", ""}, "--check-templates needs a non-empty value"},
        {"calls zero", {"--calls", "0"}, "--calls needs a number from 1 to 1000, not '0'"},
        {"calls above the limit", {"--calls=1001"}, "--calls needs a number from 1 to 1000, not '1001'"},
        {"calls not a number", {"--calls", "2x"}, "--calls needs a number from 1 to 1000, not '2x'"},
        {"calls negative", {"--calls=-1"}, "--calls needs a number from 1 to 1000, not '-1'"},
        {"calls empty", {"--calls="}, "--calls needs a number from 1 to 1000, not ''"},
        {"calls twice", {"--calls", "2", "--calls", "3"}, "--calls given twice"},
        {"unknown format",
         {"--check-templates", "t", "--format", "xml"},
         "--format needs text or json, not 'xml'"},
        {"check with a run's option", {"--check-templates", "t", "--serve"}, check_only},
        {"check with calls", {"--check-templates", "t", "--calls", "2"}, check_only},
        {"check with timing", {"--check-templates", "t", "--timing"}, check_only},
        {"check with a receiver's option", {"--port", "80", "--check-templates", "t"}, check_only},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse_command_line(c.args);
        // The message must match exactly, and a refused line must not hand back options alongside
        // it, not even those read before the fault.
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.value.has_value());
    }
}

// Lines of text.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    // A line break ends a line and doesn't start another, so "a\n" gives one line and "a\n\nb"
    // gives three, the middle one empty. A last line without a break is still returned.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

TEST(CommandLine, help_gives_each_option_a_line_and_each_run_its_usage) {
    const std::string help = userstat_host::help_text();
    for (const userstat_host::option_row& row : userstat_host::option_table()) {
        SCOPED_TRACE(row.name);
        // The label starts with a line break and two spaces, so it matches only at the start of an
        // entry and not where the usage or another description mentions the option.
        std::string label = std::string("\n  ") + row.name;
        // Flags have no placeholder, and the pointer is then null. The space searched for after
        // the label keeps a name from matching as the beginning of a longer one.
        if (row.placeholder) label += std::string(" ") + row.placeholder;
        EXPECT_NE(help.find(label + " "), std::string::npos) << help;
    }
    // The usage of each run names its own options and none of the other's.
    const size_t run = help.find("\n  userstat-host [--plugin FILE]");
    // Each usage is found by its opening words, and the run's must come before the check's,
    // because the length of the first piece is the distance between them.
    const size_t check = help.find("\n  userstat-host --check-templates DIR");
    // Both positions are asserted before they are used: substr throws when it is told to start at
    // npos.
    ASSERT_NE(run, std::string::npos) << help;
    ASSERT_NE(check, std::string::npos) << help;
    const std::string run_usage = help.substr(run, check - run);
    // The check's usage ends where the usage line for --help begins, so the list of options
    // further down is not searched by mistake.
    const std::string check_usage = help.substr(check, help.find("\n  userstat-host --help") - check);
    // --vars is looked for in both usages because a run and a check both take it. The three dots
    // belong to the text and show that it may be repeated.
    for (const char* option : {"[--serve]", "[--port N]", "[--calls N]", "[--timing]", "[--vars FILE]..."})
        EXPECT_NE(run_usage.find(option), std::string::npos) << option << run_usage;
    for (const char* option : {"[--strict]", "[--format text|json]", "[--explain]", "[--vars FILE]..."})
        EXPECT_NE(check_usage.find(option), std::string::npos) << option << check_usage;
    // The brackets are left out here, so the foreign option is found in whatever form it might
    // appear.
    EXPECT_EQ(run_usage.find("--strict"), std::string::npos) << run_usage;
    EXPECT_EQ(check_usage.find("--serve"), std::string::npos) << check_usage;
    // No line of the help may be longer than 79 bytes, the line break not counted. A long
    // placeholder or description in the option table can break this.
    for (const std::string& line : lines_of(help)) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
