// Escaping by position: the parse finds which conversions stand inside a JSON
// string of the template, the content check says which texts may stand there
// as they are, and the fill escapes exactly the marked values that stand
// inside a string and are not valid there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "message/json_escape.h"
#include "message/json_string_content.h"
#include "message/make_string.h"
#include "message/template_parse.h"

namespace {

std::vector<bool> in_string_of_each_conversion(const parsed_template& parsed) {
    std::vector<bool> in_string;
    for (const template_piece& piece : parsed.pieces)
        if (piece.conversion) in_string.push_back(piece.conversion->in_json_string);
    return in_string;
}

TEST(EscapingByPosition, the_parse_places_each_conversion_inside_or_outside_a_string) {
    const struct {
        const char* what;
        const char* text;
        std::vector<bool> in_string;
    } cases[] = {
        {"a member value and a raw fragment", R"({"a":"%s","b":%s})", {true, false}},
        {"a text between quoted ones", R"(%s"%s"%s)", {false, true, false}},
        {"an escaped quote keeps the string open", R"("\"%s")", {true}},
        {"an escaped backslash lets the quote close it", R"("a\\"%s)", {false}},
        {"apostrophes make no string", "'%s'", {false}},
        {"a percent pair is text", R"("%%"%s"%s")", {false, true}},
        {"a conversion in a member name", R"({"%s":1})", {true}},
        {"line breaks inside the literal text", "{\n  \"a\": \"%s\",\n  \"n\": %d\n}", {true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_string_of_each_conversion(parse_template(c.text)), c.in_string) << c.what;

    // A parse that starts after a refused form still counts the quotes before it.
    EXPECT_EQ(in_string_of_each_conversion(parse_template(R"("%y %s" %s)", 3)),
              (std::vector<bool>{true, false}));
}

TEST(EscapingByPosition, valid_string_content_is_decided_as_a_strict_parser_does) {
    const struct {
        const char* what;
        std::string text;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"plain words", "welcome,license,finish", true},
        {"every short escape", R"(\" \\ \/ \b \f \n \r \t)", true},
        {"a unicode escape in either case", R"(\u00e9\u00E9)", true},
        {"a surrogate pair", R"(\uD83D\uDE00)", true},
        {"UTF-8", "caf\xC3\xA9 \xF0\x9F\x98\x80", true},
        {"a delete byte", "\x7F", true},
        {"a bare quote", "say \"hi", false},
        {"a lone backslash at the end", "C:\\", false},
        {"an unknown escape", R"(C:\Kova)", false},
        {"a short unicode escape", R"(\u00E)", false},
        {"a unicode escape with a non-hex digit", R"(\u00G9)", false},
        {"a lone high surrogate", R"(\uD83D)", false},
        {"a high surrogate before text", R"(\uD83Dx\uDE00)", false},
        {"a lone low surrogate", R"(\uDE00)", false},
        {"two high surrogates", R"(\uD83D\uD83D)", false},
        {"a line feed", "a\nb", false},
        {"a tab", "a\tb", false},
        {"a Latin-1 byte", "caf\xE9", false},
        {"an overlong form", "\xC0\xAF", false},
        {"a surrogate's bytes", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_json_string_content(c.text), c.valid) << c.what;
}

TEST(EscapingByPosition, the_fill_escapes_a_marked_value_only_where_it_is_invalid_inside_a_string) {
    const char* const in_string = R"({"v":"%s"})";
    const char* const outside = R"({"v":%s})";
    const struct {
        const char* what;
        const char* format;
        std::string value;
        bool by_position;
        std::string filled;
    } cases[] = {
        {"valid content stays as it is", in_string, R"(a\"b\u00e9)", true, R"({"v":"a\"b\u00e9"})"},
        {"a bare quote is escaped with the rest", in_string, R"(say "hi" \n)", true,
         R"({"v":"say \"hi\" \\n"})"},
        {"a path's backslashes are escaped", in_string, "C:\\Kova", true, R"({"v":"C:\\Kova"})"},
        {"a control byte is escaped", in_string, "a\rb", true, R"({"v":"a\rb"})"},
        {"a Latin-1 byte is written as its reading", in_string, "\xE9t\xE9", true,
         R"({"v":"\u00E9t\u00E9"})"},
        {"outside a string it stays as it is", outside, R"(["x", 1])", true, R"({"v":["x", 1]})"},
        {"an unmarked value stays as it is", in_string, "a\"b", false, "{\"v\":\"a\"b\"}"},
        {"the value ends at its first zero byte", in_string, std::string("a\"\0tail", 7), true,
         R"({"v":"a\""})"},
    };
    for (const auto& c : cases) {
        std::string refusal;
        EXPECT_EQ(fill_template(c.format, {c.value}, refusal, {c.by_position}), c.filled) << c.what;
        EXPECT_EQ(refusal, "") << c.what;
    }
    // Width and precision apply to the value as it goes in, as for escaped values.
    std::string refusal;
    EXPECT_EQ(fill_template(R"("%-6.3s")", {std::string("\"ab")}, refusal, {true}), R"("\"a   ")");
    // The measure agrees with the fill.
    const std::vector<fill_value> values = {std::string("\xE9\n\"")};
    EXPECT_EQ(filled_length(parse_template(in_string), values, {true}),
              fill_template(in_string, values, refusal, {true}).size());
}

// Whatever the value, the document parses strictly and gives the value back:
// as it was when it was valid content, as its JSON reading otherwise, with a
// byte outside UTF-8 read as Latin-1.
TEST(EscapingByPosition, any_value_inside_a_string_comes_back_through_a_strict_parse) {
    const struct {
        const char* what;
        std::string value;
        std::string read;
    } cases[] = {
        {"valid content is read as JSON", R"(tab\there \u00e9)", "tab\there \xC3\xA9"},
        {"quotes and backslashes", R"(a "b" \ c\)", R"(a "b" \ c\)"},
        {"controls", "a\x01\x1F\n", "a\x01\x1F\n"},
        {"a half-valid escape", R"(\uD83D and \n)", R"(\uD83D and \n)"},
        {"Latin-1", "K\xF6ln", "K\xC3\xB6ln"},
    };
    for (const auto& c : cases) {
        std::string refusal;
        const std::string document = fill_template(R"({"v":"%s"})", {c.value}, refusal, {true});
        nlohmann::json parsed;
        ASSERT_NO_THROW(parsed = nlohmann::json::parse(document)) << c.what << ": " << document;
        EXPECT_EQ(parsed["v"], c.read) << c.what;
    }
}

}  // namespace
