#include "collector/escape.h"

#include <gtest/gtest.h>

namespace userstat_collector {
namespace {

// The three rules part where their readers do: a log field ends at a space,
// a stored reason and a log field keep one byte per character, and only the
// terminal's text keeps UTF-8 and takes a backslash as it is.
TEST(Escape, each_rule_keeps_what_its_reader_takes) {
    struct case_ {
        const char* text;
        const char* log_field;
        const char* ascii;
        const char* terminal;
    } cases[] = {
        {"plain", "plain", "plain", "plain"},
        {"a b", "a\\x20b", "a b", "a b"},
        {"back\\slash", "back\\x5Cslash", "back\\x5Cslash", "back\\slash"},
        {"line\nend\r", "line\\x0Aend\\x0D", "line\\x0Aend\\x0D", "line\\x0Aend\\x0D"},
        {"del\x7f", "del\\x7F", "del\\x7F", "del\\x7F"},
        {"caf\xc3\xa9", "caf\\xC3\\xA9", "caf\\xC3\\xA9", "caf\xc3\xa9"},
        {"csi \xc2\x9b", "csi\\x20\\xC2\\x9B", "csi \\xC2\\x9B", "csi \\u009B"},
        {"cut \xe2\x80", "cut\\x20\\xE2\\x80", "cut \\xE2\\x80", "cut \\xE2\\x80"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(escaped(c.text, log_field_bytes), c.log_field) << c.text;
        EXPECT_EQ(escaped(c.text, ascii_bytes), c.ascii) << c.text;
        EXPECT_EQ(escaped(c.text, terminal_bytes), c.terminal) << c.text;
    }
    EXPECT_EQ(escaped(std::string("nul\0", 4), ascii_bytes), "nul\\x00");
}

}  // namespace
}  // namespace userstat_collector
