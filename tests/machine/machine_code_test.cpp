// Machine code tests: the CRC-16 and its table, the base-26 field, and the
// whole chain from a hardware-address text to its four-character code.
#include "machine/machine_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex16(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The table entry by its definition: eight right shifts, XOR-ing the
// reflected polynomial after each shift that drops a 1.
unsigned reference_table_entry(unsigned index) {
    unsigned value = index;
    for (int step = 0; step < 8; ++step) value = (value & 1) ? (value >> 1) ^ 0x8408 : value >> 1;
    return value;
}

TEST(Crc16, every_table_entry_matches_its_definition) {
    // For a one-byte text b the register goes from 0xFFFF to
    // table[0xFF ^ b] ^ 0x00FF, and the final XOR gives table[0xFF ^ b] ^ 0xFF00,
    // so each entry of the built-in table can be read back through ChkSum16.
    for (unsigned index = 0; index < 256; ++index) {
        std::string one_byte(1, static_cast<char>(0xFF ^ index));
        unsigned entry = ChkSum16(one_byte) ^ 0xFF00u;
        EXPECT_EQ(hex16(entry), hex16(reference_table_entry(index))) << "table entry " << index;
    }
}

TEST(Crc16, reference_entries_agree_with_the_known_ones) {
    // Guards the reference above against a slip of its own.
    struct anchor {
        unsigned index;
        unsigned value;
    };
    const std::vector<anchor> anchors = {
        {0, 0x0000}, {1, 0x1189}, {2, 0x2312}, {3, 0x329B}, {128, 0x8408}, {255, 0x0F78},
    };
    for (const anchor& row : anchors)
        EXPECT_EQ(hex16(reference_table_entry(row.index)), hex16(row.value)) << "entry " << row.index;
}

TEST(Crc16, checksums_of_known_texts) {
    struct checksum_case {
        const char* name;
        std::string text;
        unsigned checksum;
    };
    const std::vector<checksum_case> cases = {
        {"published check value", "123456789", 0x906E},
        {"empty text", "", 0x0000},
        {"hardware address", "00:11:22:33:44:55", 0x5D89},
        {"fallback text", "03:01:04:01:05:09", 0xC2A6},
        {"lower-case letters are not folded here", "00:1a:2b:3c:4d:5e", 0x127D},
        {"upper-case letters", "00:1A:2B:3C:4D:5E", 0xC6BA},
        // Bytes above 0x7F must index the table as unsigned values.
        {"bytes above 0x7F", std::string("\xFF\x80", 2), 0x748F},
        {"a zero byte inside the text counts", std::string{'1', '\0', '2'}, 0x082F},
    };
    for (const auto& row : cases) EXPECT_EQ(hex16(ChkSum16(row.text)), hex16(row.checksum)) << row.name;
}

TEST(Base26, values_in_fields_of_several_widths) {
    struct field_case {
        const char* name;
        unsigned long long value;
        int width;
        std::string expected;
    };
    const std::vector<field_case> cases = {
        {"zero fills the field with the zero digit", 0, 4, "2222"},
        {"highest one-digit value", 25, 4, "222Z"},
        {"first two-digit value", 26, 4, "2232"},
        {"two digits", 27, 4, "2233"},
        {"26 cubed", 17576, 4, "3222"},
        {"largest checksum", 65535, 4, "6QYM"},
        {"largest four-digit value", 456975, 4, "ZZZZ"},
        {"one digit too many overflows", 456976, 4, "####"},
        {"width 0 with zero", 0, 0, ""},
        {"width 0 with a large value", 456976, 0, ""},
        {"width 1 lowest digit", 0, 1, "2"},
        {"width 1 highest digit", 25, 1, "Z"},
        {"width 1 overflows at 26", 26, 1, "#"},
        {"wide field keeps leading zero digits", 0, 8, "22222222"},
        {"wide field right-aligns the digits", 12345678, 8, "22332FVT"},
        {"same value overflows a narrower field", 12345678, 5, "#####"},
        {"largest 64-bit value fits in 14 places", 18446744073709551615ull, 14, "CGCX4ZHXQYTHNM"},
        {"largest 64-bit value overflows 13 places", 18446744073709551615ull, 13, "#############"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Base26(row.value, row.width), row.expected)
            << row.name << ": value " << row.value << ", width " << row.width;
}

TEST(Base26, negative_width_gives_an_empty_field) {
    // No caller passes one; it must not size the field's buffer below zero.
    EXPECT_EQ(Base26(7, -1), "");
    EXPECT_EQ(Base26(7, -5), "");
}

TEST(Base26, each_digit_value_has_its_character) {
    // The alphabet leaves out 0, 1, 5, 8, B, I, L, O, S and U.
    std::string digits;
    for (unsigned long long value = 0; value < 26; ++value) digits += Base26(value, 1);
    EXPECT_EQ(digits, "234679ACDEFGHJKMNPQRTVWXYZ");
}

TEST(WriteResult, appends_digits_behind_what_the_text_holds) {
    struct append_case {
        const char* name;
        std::string before;
        unsigned long long value;
        std::string expected;
    };
    const std::vector<append_case> cases = {
        {"zero on an empty text", "", 0, "2"},
        {"zero keeps what is there", "ab", 0, "ab2"},
        {"most significant digit first", "x", 27, "x33"},
        {"no padding to any width", "", 65535, "6QYM"},
        {"many digits after a prefix", "code:", 18446744073709551615ull, "code:CGCX4ZHXQYTHNM"},
    };
    for (const auto& row : cases) {
        std::string out = row.before;
        writeResult(row.value, out);
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

TEST(Blitzfield, fills_exactly_count_characters) {
    struct fill_case {
        const char* name;
        int count;
        std::string expected;  // the whole eight-byte buffer afterwards
    };
    const std::vector<fill_case> cases = {
        {"count 0 leaves the buffer untouched", 0, std::string("abcdefg\0", 8)},
        {"negative count leaves the buffer untouched", -3, std::string("abcdefg\0", 8)},
        {"fills the first places, writes no terminating zero", 3, std::string("###defg\0", 8)},
        {"whole buffer, terminator included", 8, std::string("########", 8)},
    };
    for (const auto& row : cases) {
        char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', '\0'};
        blitzfield(buffer, row.count, '#');
        EXPECT_EQ(std::string(buffer, sizeof buffer), row.expected) << row.name;
    }
}

TEST(Upper, folds_each_letter_and_keeps_every_other_byte) {
    struct upper_case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<upper_case> cases = {
        {"hexadecimal letters of a hardware address", "00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:5E"},
        {"an upper-case hardware address is unchanged", "00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5E"},
        {"all letters, not only a to f", "ghij-xyz", "GHIJ-XYZ"},
        {"empty text", "", ""},
        {"zero and high bytes stay, length kept", std::string("a\0\xE9z", 4), std::string("A\0\xE9Z", 4)},
    };
    for (const auto& row : cases) EXPECT_EQ(Upper(row.text), row.expected) << row.name;
}

TEST(MachineCode, chain_from_text_to_four_character_code) {
    struct chain_case {
        const char* name;
        std::string text;
        unsigned checksum;  // of the upper-cased text
        std::string code;
    };
    const std::vector<chain_case> cases = {
        {"published check text", "123456789", 0x906E, "44Q4"},
        {"hardware address", "00:11:22:33:44:55", 0x5D89, "3EFZ"},
        {"scan's fallback text", "03:01:04:01:05:09", 0xC2A6, "4VQK"},
        {"empty text", "", 0x0000, "2222"},
        {"lower-case address gives the upper-case address's code", "00:1a:2b:3c:4d:5e", 0xC6BA, "4XAQ"},
        {"upper-case address", "00:1A:2B:3C:4D:5E", 0xC6BA, "4XAQ"},
    };
    for (const auto& row : cases) {
        unsigned short checksum = ChkSum16(Upper(row.text));
        EXPECT_EQ(hex16(checksum), hex16(row.checksum)) << row.name;
        EXPECT_EQ(Base26(checksum, 4), row.code) << row.name;
    }
}

}  // namespace
