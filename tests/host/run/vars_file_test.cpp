// The vars-file reader: which lines it accepts, what each decodes to, and
// that a line it cannot read is named with its file and number.
#include "host/run/vars_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using userstat_host::parse_vars_file;
using assignments = std::vector<std::pair<std::string, std::string>>;

assignments pairs_of(const userstat_host::variable_assignments& read) {
    assignments out;
    for (const auto& a : read) out.emplace_back(a.name, a.value);
    return out;
}

struct accepted_case {
    const char* name;
    std::string text;
    assignments expected;
};

TEST(VarsFile, reads_every_accepted_form_in_file_order) {
    const accepted_case cases[] = {
        {"plain assignment", "SUITE_NAME=Kova\n", {{"SUITE_NAME", "Kova"}}},
        {"bare name is a flag with empty text", "gui\n", {{"gui", ""}}},
        {"empty value", "LANG=\n", {{"LANG", ""}}},
        {"comments and blank lines are skipped", "# head\n\n   \n\t# indented\nA=1\n", {{"A", "1"}}},
        {"leading blanks before the name are ignored", "  \tA=1\n", {{"A", "1"}}},
        {"value keeps blanks at both ends", "A=  two words  \n", {{"A", "  two words  "}}},
        {"value keeps quotes, hash and equals signs", "A=\"x\" 'y' #z a=b\n", {{"A", "\"x\" 'y' #z a=b"}}},
        {"no final line feed", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        {"CRLF line ends", "A=1\r\nB\r\n", {{"A", "1"}, {"B", ""}}},
        {"only one CR is dropped", "A=x\r\r\n", {{"A", "x\r"}}},
        {"escapes", "A=l1\\nl2\\tt\\rr\\\\b\n", {{"A", "l1\nl2\tt\rr\\b"}}},
        {"hex escapes for control and high bytes", "A=\\x1b[\\x7F\\xc3\\xA9\n", {{"A", "\x1b[\x7f\xc3\xa9"}}},
        {"escaped backslash before n is not a line feed", "A=\\\\n\n", {{"A", "\\n"}}},
        {"a repeated name is kept twice, in order", "A=1\nA=2\n", {{"A", "1"}, {"A", "2"}}},
        {"underscores and digits in names", "_X9_y=v\n", {{"_X9_y", "v"}}},
        {"empty file", "", {}},
        {"a dollar reference is kept for expand_operand", "A=Kova ${YEAR}\n", {{"A", "Kova ${YEAR}"}}},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse_vars_file(c.text, "case.vars");
        EXPECT_EQ(result.error, "");
        ASSERT_TRUE(result.value.has_value());
        EXPECT_EQ(pairs_of(*result.value), c.expected);
    }
}

struct refused_case {
    const char* name;
    std::string text;
    std::string error;  // the whole error text
};

TEST(VarsFile, names_file_and_line_of_the_first_unreadable_line) {
    const refused_case cases[] = {
        {"blank between name and equals sign", "A=1\n\nB =2\n",
         "my.vars:3: expected '=' or the end of the line after the name B"},
        {"name starting with a digit", "1A=x\n",
         "my.vars:1: expected a variable name (a letter or _, then letters, digits or _)"},
        {"missing name", "# c\n=x\n",
         "my.vars:2: expected a variable name (a letter or _, then letters, digits or _)"},
        {"hyphen in name", "A-B=x\n", "my.vars:1: expected '=' or the end of the line after the name A"},
        {"trailing blank after a flag name", "gui \n",
         "my.vars:1: expected '=' or the end of the line after the name gui"},
        {"unknown escape", "A=ok\nB=\\q\n", "my.vars:2: unknown escape \\q (known: \\n \\t \\r \\\\ \\xHH)"},
        {"backslash at end of line", "A=x\\\n",
         "my.vars:1: a backslash ends the line (write \\\\ for a backslash)"},
        {"hex escape with one digit", "A=\\x4\n", "my.vars:1: \\x needs two hex digits"},
        {"hex escape with a non-hex digit", "A=\\x4g\n", "my.vars:1: \\x needs two hex digits"},
        {"zero byte by escape", "A=\\x00\n",
         "my.vars:1: \\x00 is not allowed: a variable's text cannot hold a zero byte"},
        {"zero byte in the file", std::string("A=1\nB=x\0y\n", 10), "my.vars:2: the line holds a zero byte"},
        {"first bad line wins", "A=\\q\nB =1\n",
         "my.vars:1: unknown escape \\q (known: \\n \\t \\r \\\\ \\xHH)"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse_vars_file(c.text, "my.vars");
        EXPECT_EQ(result.error, c.error);
        // Nothing half-read may be applied.
        EXPECT_FALSE(result.value.has_value());
    }
}

}  // namespace
