// The text work behind the host services the plug-in relies on: strtoint,
// expand_operand, replaceAllSubstrings, and the installer-log records.
#include "host/run/text_services.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

namespace {

using namespace userstat_host;

TEST(Strtoint, reads_a_leading_decimal_number_and_saturates) {
    struct row {
        const char* name;
        std::string text;
        long long expected;
    };
    const row cases[] = {
        {"plain", "183", 183},
        {"leading blanks and tab", " \t\n42", 42},
        {"plus sign", "+7", 7},
        {"minus sign", "-12", -12},
        {"digits up to the first non-digit", "12abc", 12},
        {"trailing blank", "5 ", 5},
        {"no digits", "abc", 0},
        {"empty", "", 0},
        {"sign alone", "-", 0},
        {"two signs", "+-3", 0},
        {"blank between sign and digits", "- 3", 0},
        {"largest", "9223372036854775807", LLONG_MAX},
        {"one past largest saturates", "9223372036854775808", LLONG_MAX},
        {"far past largest saturates", "99999999999999999999999", LLONG_MAX},
        {"smallest", "-9223372036854775808", LLONG_MIN},
        {"one past smallest saturates", "-9223372036854775809", LLONG_MIN},
        {"leading zeros", "0007", 7},
        {"decimal point ends the number", "3.9", 3},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_leading_integer(c.text), c.expected);
    }
}

TEST(ExpandOperand, replaces_references_and_keeps_every_other_dollar) {
    const std::map<std::string, std::string> variables = {
        {"YEAR", "2026"}, {"EMPTY", ""}, {"LOOP", "${YEAR}"}, {"DOLLAR", "$$"}};
    auto lookup = [&](const std::string& name) {
        auto found = variables.find(name);
        return found == variables.end() ? std::string() : found->second;
    };
    struct row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const row cases[] = {
        {"no references", "Kova Studio", "Kova Studio"},
        {"one reference", "Kova ${YEAR}!", "Kova 2026!"},
        {"two adjacent", "${YEAR}${YEAR}", "20262026"},
        {"unset gives empty", "a${NOPE}b", "ab"},
        {"set but empty", "a${EMPTY}b", "ab"},
        {"inserted text is not expanded again", "${LOOP}", "${YEAR}"},
        {"inserted dollars stay", "${DOLLAR}", "$$"},
        {"double dollar", "cost $$5", "cost $5"},
        {"double dollar before a brace", "$${YEAR}", "${YEAR}"},
        {"bare dollar", "$YEAR", "$YEAR"},
        {"dollar at the end", "5$", "5$"},
        {"unterminated reference stays", "${YEAR", "${YEAR"},
        {"empty name", "a${}b", "ab"},
        {"line feed kept", "a\nb", "a\nb"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expand_references(c.text, lookup), c.expected);
    }
}

TEST(ReplaceAllSubstrings, replaces_left_to_right_without_rescanning) {
    struct row {
        const char* name;
        std::string text, what, with, expected;
    };
    const row cases[] = {
        {"line feeds to blanks", "a\nb\n", "\n", " ", "a b "},
        {"remove quotes", "\"Debian\" 12", "\"", "", "Debian 12"},
        {"empty what leaves text unchanged", "abc", "", "x", "abc"},
        {"no occurrence", "abc", "z", "x", "abc"},
        {"not overlapping", "aaa", "aa", "b", "ba"},
        {"replacement is not searched again", "ab", "a", "aa", "aab"},
        {"longer what", "xabcabcx", "abc", "-", "x--x"},
        {"empty text", "", "a", "b", ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replace_all(c.text, c.what, c.with), c.expected);
    }
}

TEST(LogRecord, tells_kinds_apart_and_always_ends_one_line) {
    struct row {
        const char* name;
        log_kind kind;
        std::string text, expected;
    };
    const row cases[] = {
        {"ordinary line", log_kind::info, "send_user_stat: start", "info: send_user_stat: start\n"},
        {"error line", log_kind::error, "send_user_stat: no address", "error: send_user_stat: no address\n"},
        {"trailing line feed is not doubled", log_kind::info, "done\n", "info: done\n"},
        {"inner line feeds continue the record", log_kind::info, "a\n b\n c", "info: a\n|  b\n|  c\n"},
        {"empty text", log_kind::info, "", "info: \n"},
        {"only a line feed", log_kind::error, "\n", "error: \n"},
        {"two trailing line feeds keep an empty continuation", log_kind::info, "a\n\n", "info: a\n| \n"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_log_record(c.kind, c.text), c.expected);
    }
}

}  // namespace
