// The template fill: every accepted form writes what the C library's
// formatter writes, and every form that could read a value it was not given,
// or read it as the wrong kind, gives the empty text.
#include "message/make_string.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Compares the template fill with the C library's snprintf for accepted forms, and with fixed
// texts for refusals and special cases. Two helpers produce the C side, and tables of formats and
// values drive both sides. A value is either a time value or a string, and conversions take values
// in order. Later tests go below make_string: fill_template also gives the reason for a refusal,
// while the parse, the value check and the measure are tried one by one and must agree with the
// fill.
std::string c_format_text(const char* format, const char* value) {
    char out[256];
    std::snprintf(out, sizeof out, format, value);
    return out;
}

// The format must use the ll modifier, because the arguments are long long. The value is passed
// three times so that a format with up to three conversions has enough arguments; C ignores the
// surplus.
std::string c_format_integer(const char* format, long long value) {
    char out[256];
    std::snprintf(out, sizeof out, format, value, value, value);
    return out;
}

struct text_case {
    const char* name;
    const char* format;  // one %s conversion
    const char* value;
};

TEST(MakeString, writes_text_conversions_as_the_c_formatter_does) {
    const text_case cases[] = {
        {"bare", "<%s>", "value"},
        {"width pads on the left", "<%5s>", "ab"},
        {"minus pads on the right", "<%-5s>", "ab"},
        {"precision cuts", "<%.2s>", "abcd"},
        {"precision zero writes nothing", "<%.0s>", "abcd"},
        {"lone point is precision zero", "<%.s>", "abcd"},
        {"width and precision", "<%6.3s>", "abcdef"},
        {"width smaller than value", "<%2s>", "abcdef"},
        {"ignored flags", "<%+ #s>", "ab"},
        {"zero flag still pads with blanks", "<%05s>", "ab"},
        {"empty value", "<%3s>", ""},
        {"bytes above 0x7f", "<%s>", "\xC3\xA9\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_string(c.format, {std::string(c.value)}), c_format_text(c.format, c.value)) << c.name;
    }
}

struct integer_case {
    const char* name;
    const char* format;    // as the template gives it
    const char* c_format;  // the same with the length modifier widened to ll
    long long value;       // skipped where the system's time value cannot hold it
};

// Compares in long long, before any narrowing. With a 32-bit time value, 4102444800 is above
// 2147483647, so its rows are skipped instead of being tested with a changed number.
bool fits_time_value(long long value) {
    return value >= static_cast<long long>(std::numeric_limits<std::time_t>::min()) &&
           value <= static_cast<long long>(std::numeric_limits<std::time_t>::max());
}

TEST(MakeString, writes_the_integer_with_all_digits_whatever_the_length_modifier) {
    const integer_case cases[] = {
        {"d", "%d", "%lld", 1766416000LL},
        {"i", "%i", "%lli", 1766416000LL},
        {"u", "%u", "%llu", 1766416000LL},
        {"hh does not truncate", "%hhd", "%lld", 1766416000LL},
        {"h does not truncate", "%hu", "%llu", 4102444800LL},
        {"l", "%ld", "%lld", 4102444800LL},
        {"j z t", "%jd %zd %td", "%lld %lld %lld", 42},
        {"more than 32 bits", "%d", "%lld", 253402300799LL},
        {"negative", "%d", "%lld", -12345},
        {"plus", "%+d", "%+lld", 7},
        {"blank", "% d", "% lld", 7},
        {"plus beats blank", "%+ d", "%+ lld", 7},
        {"zero padding", "%08d", "%08lld", -42},
        {"minus beats zero", "%-08d|", "%-08lld|", 42},
        {"precision pads digits", "%.5d", "%.5lld", 42},
        {"precision turns off zero flag", "%08.3d", "%08.3lld", 42},
        {"precision zero and value zero", "[%.0d]", "[%.0lld]", 0},
        {"width with empty digits", "[%4.0d]", "[%4.0lld]", 0},
        {"unsigned ignores plus", "%+u", "%+llu", 7},
        {"hash changes nothing", "%#d", "%#lld", 7},
    };
    // The value is offered three times, for the row that takes it thrice;
    // both the fill and the C formatter ignore what they do not ask for.
    for (const auto& c : cases) {
        if (!fits_time_value(c.value)) continue;
        const fill_value value = static_cast<std::time_t>(c.value);
        EXPECT_EQ(make_string(c.format, {value, value, value}), c_format_integer(c.c_format, c.value))
            << c.name;
    }
}

TEST(MakeString, writes_a_negative_time_as_unsigned_with_the_width_of_the_system_time_value) {
    const fill_value minus_one = static_cast<std::time_t>(-1);
    const std::string expected = sizeof(std::time_t) == 4 ? "4294967295" : "18446744073709551615";
    for (const char* format : {"%u", "%hhu", "%llu", "%ju"}) {
        EXPECT_EQ(make_string(format, {minus_one}), expected) << format;
    }
    EXPECT_EQ(make_string("%d", {minus_one}), "-1");
}

TEST(MakeString, takes_the_values_in_order_and_ignores_those_not_asked_for) {
    EXPECT_EQ(
        make_string("%d:%s/%s", {std::time_t{5}, std::string("a"), std::string("b"), std::string("unused")}),
        "5:a/b");
    EXPECT_EQ(make_string("%s", {std::string("first"), std::string("second")}), "first");
}

TEST(MakeString, a_template_without_conversions_keeps_its_text_with_percent_pairs_halved) {
    EXPECT_EQ(make_string("100%% sure, 50%%%% off", {std::string("x")}), "100% sure, 50%% off");
    EXPECT_EQ(make_string("", {}), "");
    EXPECT_EQ(make_string("plain {\"a\":1}", {}), "plain {\"a\":1}");
}

struct refused_case {
    const char* name;
    const char* format;
};

TEST(MakeString, refuses_every_form_outside_the_supported_conversions) {
    // The values: one integer, then two texts.
    const std::vector<fill_value> values = {std::time_t{123}, std::string("text"), std::string("more")};
    const refused_case cases[] = {
        {"more conversions than values", "%d%s%s%s"},
        {"text conversion for the integer", "%s"},
        {"integer conversion for a text", "%d%d"},
        {"writes through a pointer", "%d%n"},
        {"asterisk width", "%*d"},
        {"asterisk precision", "%.*d"},
        {"numbered argument", "%1$d"},
        {"numbered argument after flags", "%-1$d"},
        {"wide text", "%d%ls"},
        {"other length on text", "%d%hs"},
        {"character", "%d%c"},
        {"pointer", "%p"},
        {"hexadecimal", "%x"},
        {"floating point", "%f"},
        {"lone percent at the end", "%d%"},
        {"incomplete after flags", "%d%-"},
        {"incomplete after width", "%d%12"},
        {"incomplete after modifier", "%ll"},
        {"unknown modifier", "%qd"},
        {"percent with a width", "%5%"},
        {"width beyond int", "%2147483648d"},
        {"precision beyond int", "%.99999999999d"},
        {"result longer than int", "%d%2147483647s%2147483647s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_string(c.format, values), "") << c.name << ": " << c.format;
    }
}

struct reason_case {
    const char* name;
    const char* format;
    const char* reason;
};

TEST(MakeString, says_which_conversion_was_refused_where_and_why) {
    const std::vector<fill_value> values = {std::time_t{123}, std::string("text"), std::string("more")};
    const reason_case cases[] = {
        {"too few values", "{%d,\"a\":\"%s\",\"b\":\"%s\",%s}", "conversion 4 at byte 22 has no value"},
        {"text form for the integer", "{\"time\": %-5s}", "conversion 1 at byte 9 (%-5s) needs an integer"},
        {"integer form for a text", "%d %s %i", "conversion 3 at byte 6 (%i) needs a text"},
        {"unknown letter", "%d text %x", "conversion at byte 8 (%x) is not supported"},
        {"numbered argument", "%1$d", "conversion at byte 0 (%1$) is not supported"},
        {"wide text", "%d%ls", "conversion at byte 2 (%ls) is not supported"},
        {"cut off", "%d 50%", "conversion at byte 5 (%) is cut off by the end of the template"},
        {"huge width", "%d%99999999999s",
         "conversion at byte 2 (%99999999999) has a width larger than an int can hold"},
        {"too long a result", "%d%2147483647s%2147483647s",
         "the filled text would be longer than 2147483647 bytes"},
    };
    for (const auto& c : cases) {
        std::string refusal;
        EXPECT_EQ(fill_template(c.format, values, refusal), "") << c.name;
        EXPECT_EQ(refusal, c.reason) << c.name;
    }
    std::string refusal = "stale";
    EXPECT_EQ(fill_template("%d/%s", values, refusal), "123/text");
    EXPECT_EQ(refusal, "");
}

// The pieces that tools such as the template checker use: the measure, the
// value check and a parse that goes on after a refused form.
TEST(MakeString, measures_checks_and_parses_from_an_offset_as_the_fill_does) {
    const std::vector<fill_value> values = {std::time_t{-42}, std::string("text")};
    const char* format = "{%+08d|%-7.2s|%%}";
    EXPECT_EQ(filled_length(parse_template(format), values), make_string(format, values).size());
    EXPECT_FALSE(filled_length(parse_template("%d%2147483647s%2147483647s"),
                               {std::time_t{1}, std::string("a"), std::string("b")}));
    // A measure never reads a value it was not given, or one of the other kind.
    EXPECT_FALSE(filled_length(parse_template("%d %s %s"), values));
    EXPECT_FALSE(filled_length(parse_template("%s"), values));

    const parsed_template parsed = parse_template("%d %s %s");
    EXPECT_EQ(value_refusal(*parsed.pieces[0].conversion, 1, values), "");
    EXPECT_EQ(value_refusal(*parsed.pieces[2].conversion, 1, values),
              "conversion 1 at byte 3 (%s) needs an integer");
    EXPECT_EQ(value_refusal(*parsed.pieces[4].conversion, 3, values), "conversion 3 at byte 6 has no value");

    const parsed_template rest = parse_template("%x and %d then %y", 2);
    ASSERT_TRUE(rest.refusal);
    EXPECT_EQ(rest.refusal->offset, 15u);
    EXPECT_EQ(rest.refusal->reason, "conversion at byte 15 (%y) is not supported");
    ASSERT_EQ(rest.pieces.size(), 3u);
    EXPECT_EQ(rest.pieces[0].offset, 2u);
    EXPECT_EQ(rest.pieces[0].literal, " and ");
    ASSERT_TRUE(rest.pieces[1].conversion);
    EXPECT_EQ(rest.pieces[1].conversion->offset, 7u);
}

TEST(MakeString, an_absent_template_gives_the_empty_text) {
    EXPECT_EQ(make_string(nullptr, {std::string("x")}), "");
}

TEST(MakeString, a_text_value_ends_at_its_first_zero_byte_like_a_c_string) {
    EXPECT_EQ(make_string("<%s>", {std::string("ab\0cd", 5)}), "<ab>");
}

}  // namespace
