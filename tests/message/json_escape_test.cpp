// JSON escaping, byte by byte.
#include "message/json_escape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

struct escape_case {
    const char* name;
    std::string input;
    std::string escaped;
};

TEST(StringToJSON, escapes_each_byte_by_its_table_row) {
    const escape_case cases[] = {
        {"empty", "", ""},
        {"plain", "Suite 2026", "Suite 2026"},
        {"quote slash backslash", "\"/\\", "\\\"\\/\\\\"},
        {"named controls", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {"unit separator", "\x1F", "\\u001F"},
        {"escape", "\x1B", "\\u001B"},
        {"vertical tab", "\x0B", "\\u000B"},
        {"zero byte", std::string("a\0b", 3), "a\\u0000b"},
        {"delete passes", "\x7F", "\x7F"},
        {"apostrophe passes", "it's", "it's"},
        {"utf-8 passes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"invalid utf-8 passes", "\x80\xFF", "\x80\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringToJSON(c.input), c.escaped) << c.name;
}

TEST(StringToJSON, every_byte_below_0x80_reads_back_through_a_json_parser) {
    std::string all;
    for (int byte = 1; byte < 0x80; ++byte) all += static_cast<char>(byte);
    const std::string escaped = StringToJSON(all);
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(), all);
    EXPECT_LE(escaped.size(), all.size() * 6);
}

// Sizes near the limit are only computed, never allocated: on a 32-bit
// system the first refused size is 715,827,883 bytes, whose worst case wraps.
TEST(StringToJSON, sets_aside_room_only_when_the_worst_case_fits_in_a_size) {
    constexpr size_t max = std::numeric_limits<size_t>::max();
    constexpr size_t largest = (max - 1) / 6;
    const struct {
        const char* name;
        size_t size;
        size_t room;
    } fits[] = {
        {"one byte", 1, 7},
        {"a kilobyte", 1024, 6145},
        {"the largest size that fits", largest, largest * 6 + 1},
    };
    for (const auto& c : fits) EXPECT_EQ(json_escape_room(c.size), c.room) << c.name;

    const struct {
        const char* name;
        size_t size;
    } refused[] = {
        {"one byte past the largest", largest + 1},
        {"a sixth of the range rounded up", max / 6 + 1},
        {"the whole range", max},
    };
    for (const auto& c : refused) EXPECT_THROW(json_escape_room(c.size), std::length_error) << c.name;
}

TEST(CharToHex, writes_two_upper_case_digits_and_nothing_more) {
    struct {
        unsigned char byte;
        const char* digits;
    } cases[] = {{0xAB, "AB"}, {0x05, "05"}, {0x00, "00"}, {0xFF, "FF"}, {0x1F, "1F"}};
    for (const auto& c : cases) {
        char out[3] = {'x', 'x', 'x'};
        CharToHex(c.byte, out);
        EXPECT_EQ(std::string(out, 2), c.digits) << int(c.byte);
        EXPECT_EQ(out[2], 'x') << "wrote past two characters for " << int(c.byte);
    }
}

}  // namespace
