// Parsing a template into literal runs and conversions, before any value is
// looked at. The fill and the template checker both start from this parse,
// so they can never disagree about what a template asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One conversion as the fill supports it: %[flags][width][.precision][length]letter.
struct template_conversion {
    size_t offset = 0;       // of its percent sign, counted from the template's first byte
    std::string_view text;   // the form as written, from the percent sign to the letter
    bool left = false;       // '-'
    bool plus = false;       // '+'
    bool space = false;      // ' '
    bool zero = false;       // '0'
    bool alternate = false;  // '#', which changes nothing for s, d, i and u
    size_t width = 0;
    std::optional<size_t> precision;
    std::string_view length_modifier;  // "", "hh", "h", "l", "ll", "j", "z", "t" or "L"
    char letter = 0;                   // 's', 'd', 'i' or 'u'
    // Whether it stands between the quotes of a JSON string of the template,
    // as the template's own text decides: values are taken not to end or
    // start a string.
    bool in_json_string = false;

    bool takes_text() const { return letter == 's'; }
};

// A literal run (copied as it stands; "%%" gives a run of one "%") or a conversion.
struct template_piece {
    size_t offset = 0;  // where the run or the conversion starts in the template
    std::string_view literal;
    std::optional<template_conversion> conversion;
};

// Where and why a template was refused before any value was looked at.
struct template_refusal {
    size_t offset = 0;   // of the refused conversion's percent sign
    std::string form;    // the refused form as far as it was read, "%x" say
    std::string reason;  // "conversion at byte 9 (%x) is not supported"
};

struct parsed_template {
    std::vector<template_piece> pieces;  // up to the refused form, when there is one
    std::optional<template_refusal> refusal;
};

// The pieces of the text; the views point into it. Refuses every form the
// fill does not support: another letter (n among them), '*' for a width or a
// precision, a numbered argument, a wide text (%ls), a field that does not fit
// an int, or a conversion cut off by the end of the text.
parsed_template parse_template(std::string_view text);

// The same from byte `from` on, with offsets still counted from the text's
// first byte: what follows a refused form, for a report of every one.
parsed_template parse_template(std::string_view text, size_t from);
