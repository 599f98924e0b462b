// The processor record's text: the exact bytes for the fields a kernel
// writes, and for any bytes a strict parse of the document, then of the
// string it gives, brings each field back (its Latin-1 reading where it was
// not UTF-8).
#include "machine/cpu_record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string frame(const std::string& caption, const std::string& name) {
    return R"({\"Caption\":\")" + caption + R"(\",\"Name\":\")" + name + R"(\",\"Arch\":\"NA\"})";
}

TEST(CpuRecord, escapes_each_field_for_both_levels) {
    const struct {
        const char* what;
        std::string name;
        std::string written;
    } cases[] = {
        {"a kernel's model name", "AMD Ryzen 5 PRO 4650U w/ Radeon Graphics",
         "AMD Ryzen 5 PRO 4650U w/ Radeon Graphics"},
        {"UTF-8 stays", "Proz\xC3\xA9ssor \xE2\x84\xA2", "Proz\xC3\xA9ssor \xE2\x84\xA2"},
        {"a quote", "a\"b", R"(a\\\"b)"},
        {"a backslash", "a\\b", R"(a\\\\b)"},
        {"a line feed", "a\nb", R"(a\\u000Ab)"},
        {"a Latin-1 byte", "caf\xE9", R"(caf\\u00E9)"},
        {"a surrogate's bytes", "\xED\xA0\x80", R"(\\u00ED\\u00A0\\u0080)"},
        {"a cut character", "x\xE2\x82", R"(x\\u00E2\\u0082)"},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_record("C", c.name), frame("C", c.written)) << c.what;
}

TEST(CpuRecord, every_field_comes_back_through_two_strict_parses) {
    std::string every_byte;
    for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
    std::string every_byte_latin1;
    for (int byte = 1; byte < 256; ++byte) {
        if (byte < 0x80) {
            every_byte_latin1 += static_cast<char>(byte);
        } else {
            every_byte_latin1 += static_cast<char>(0xC0 | (byte >> 6));
            every_byte_latin1 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    const struct {
        const char* what;
        std::string field;
        std::string read;
    } cases[] = {
        {"quotes, backslashes, controls and a slash", "V \"CPU\" \\ \t\x1B[1m / end",
         "V \"CPU\" \\ \t\x1B[1m / end"},
        {"UTF-8 of every length", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"every byte but zero, each on its own", every_byte, every_byte_latin1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string document = "{\"m\":\"" + cpu_record(c.field, c.field) + "\"}";
        nlohmann::json outer, inner;
        ASSERT_NO_THROW(outer = nlohmann::json::parse(document)) << document;
        ASSERT_NO_THROW(inner = nlohmann::json::parse(outer["m"].get<std::string>()));
        EXPECT_EQ(inner["Caption"], c.read);
        EXPECT_EQ(inner["Name"], c.read);
        EXPECT_EQ(inner["Arch"], "NA");
    }
}

}  // namespace
