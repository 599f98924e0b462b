// JSON escaping, byte by byte.
#include "message/json_escape.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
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
    };
    for (const auto& c : cases) EXPECT_EQ(StringToJSON(c.input), c.escaped) << c.name;
}

// Well-formed UTF-8 passes; every other byte from 0x80 up is written as its
// Latin-1 reading, each on its own, and the bytes around it are untouched.
TEST(StringToJSON, writes_each_byte_outside_well_formed_utf8_as_its_latin1_reading) {
    const escape_case cases[] = {
        {"two bytes", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"the first three-byte form", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"a Latin-1 letter",
         "\xE9"
         "dition",
         "\\u00E9"
         "dition"},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a\\u0080"
         "b"},
        {"bytes that never start a character", "\xC0\xC1\xF5\xFF", "\\u00C0\\u00C1\\u00F5\\u00FF"},
        {"an overlong slash", "\xC0\xAF", "\\u00C0\\u00AF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\u00E0\\u0080\\u00AF"},
        {"an overlong four-byte form", "\xF0\x8F\xBF\xBF", "\\u00F0\\u008F\\u00BF\\u00BF"},
        {"a surrogate", "\xED\xA0\x80", "\\u00ED\\u00A0\\u0080"},
        {"the last code point before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\u00F4\\u0090\\u0080\\u0080"},
        {"a sequence cut by the end", "ok\xE2\x82", "ok\\u00E2\\u0082"},
        {"a sequence cut by a quote", "\xE2\"", "\\u00E2\\\""},
        {"a lead byte before a good character", "\xC3\xC3\xA9", "\\u00C3\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringToJSON(c.input), c.escaped) << c.name;
}

// Every text of one or two bytes: the escaped text is strict UTF-8 JSON
// string content, and it reads back as the text when the text was UTF-8, and
// as the Latin-1 reading of its bytes when it was not.
TEST(StringToJSON, every_short_text_reads_back_through_a_strict_parser) {
    auto latin1 = [](const std::string& bytes) {
        std::string text;
        for (unsigned char byte : bytes) {
            if (byte < 0x80) {
                text += static_cast<char>(byte);
            } else {
                text += static_cast<char>(0xC0 | (byte >> 6));
                text += static_cast<char>(0x80 | (byte & 0x3F));
            }
        }
        return text;
    };
    auto is_utf8 = [](const std::string& bytes) {
        try {
            (void)nlohmann::json(bytes).dump();
            return true;
        } catch (const nlohmann::json::type_error&) {
            return false;
        }
    };
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            std::string text(1, static_cast<char>(first));
            if (second >= 0) text += static_cast<char>(second);
            const std::string escaped = StringToJSON(text);
            nlohmann::json parsed;
            ASSERT_NO_THROW(parsed = nlohmann::json::parse("\"" + escaped + "\"")) << escaped;
            EXPECT_EQ(parsed.get<std::string>(), is_utf8(text) ? text : latin1(text)) << escaped;
        }
    }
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
