// Parsing a template: the one place that decides which forms a template may use.
#include "message/template_parse.h"

#include <climits>
#include <cstring>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal field; refused when it does not fit an int, as the C library's
// formatter refuses it. The digits are consumed either way, so a refusal
// shows the whole field.
std::optional<size_t> read_number(std::string_view text, size_t& at) {
    size_t number = 0;
    bool fits = true;
    while (at < text.size() && is_digit(text[at])) {
        const size_t digit = static_cast<size_t>(text[at] - '0');
        // Checked before multiplying, so a 32-bit size_t cannot wrap.
        if (number > (INT_MAX - digit) / 10) fits = false;
        if (fits) number = number * 10 + digit;
        ++at;
    }
    if (!fits) return std::nullopt;
    return number;
}

size_t length_modifier_size(std::string_view text, size_t at) {
    if (text.compare(at, 2, "hh") == 0 || text.compare(at, 2, "ll") == 0) return 2;
    if (at < text.size() && std::strchr("hljztL", text[at]) != nullptr) return 1;
    return 0;
}

template_refusal refuse(std::string_view text, size_t percent, size_t end, const char* why) {
    template_refusal refusal;
    refusal.offset = percent;
    refusal.form = std::string(text.substr(percent, end - percent));
    refusal.reason = "conversion at byte " + std::to_string(percent) + " (" + refusal.form + ") " + why;
    return refusal;
}

struct conversion_or_refusal {
    template_conversion conversion;
    std::optional<template_refusal> refusal;
};

// Parses the conversion whose percent sign is at `percent`; advances `at`
// past it.
conversion_or_refusal parse_conversion(std::string_view text, size_t percent, size_t& at) {
    conversion_or_refusal result;
    template_conversion& form = result.conversion;
    form.offset = percent;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '-')
            form.left = true;
        else if (c == '+')
            form.plus = true;
        else if (c == ' ')
            form.space = true;
        else if (c == '0')
            form.zero = true;
        else if (c == '#')
            form.alternate = true;
        else
            break;
    }
    const auto width = read_number(text, at);
    if (!width) {
        result.refusal = refuse(text, percent, at, "has a width larger than an int can hold");
        return result;
    }
    form.width = *width;
    if (at < text.size() && text[at] == '.') {
        ++at;
        form.precision = read_number(text, at);
        if (!form.precision) {
            result.refusal = refuse(text, percent, at, "has a precision larger than an int can hold");
            return result;
        }
    }
    const size_t modifier = length_modifier_size(text, at);
    form.length_modifier = text.substr(at, modifier);
    at += modifier;
    if (at >= text.size()) {
        result.refusal = refuse(text, percent, at, "is cut off by the end of the template");
        return result;
    }
    form.letter = text[at++];
    form.text = text.substr(percent, at - percent);
    // A '$' here means a numbered argument and a '*' a width taken from the
    // values: both would let the template choose what it reads. %ls reads
    // wide characters.
    const bool known_letter =
        form.letter == 's' || form.letter == 'd' || form.letter == 'i' || form.letter == 'u';
    if (!known_letter || (form.letter == 's' && modifier != 0))
        result.refusal = refuse(text, percent, at, "is not supported");
    return result;
}

// Follows the template's literal text through JSON strings: a quote opens or
// closes one, and inside one a backslash takes the byte after it.
struct json_string_tracker {
    bool inside = false;
    bool escaping = false;

    void take(std::string_view literal) {
        for (char c : literal) {
            if (escaping)
                escaping = false;
            else if (inside && c == '\\')
                escaping = true;
            else if (c == '"')
                inside = !inside;
        }
    }
    // A value takes the byte that a backslash right before it escapes.
    void take_value() { escaping = false; }
};

}  // namespace

parsed_template parse_template(std::string_view text) { return parse_template(text, 0); }

parsed_template parse_template(std::string_view text, size_t from) {
    parsed_template parsed;
    json_string_tracker strings;
    // What comes before `from` decides whether it starts inside a string;
    // a refused form there is read as text, as the checker reads it.
    if (from > 0) strings.take(text.substr(0, from));
    size_t at = from;
    auto literal = [&](size_t offset, std::string_view run) {
        parsed.pieces.push_back({offset, run, std::nullopt});
        strings.take(run);
    };
    while (at < text.size()) {
        const size_t percent = text.find('%', at);
        if (percent == std::string_view::npos) {
            literal(at, text.substr(at));
            break;
        }
        if (percent > at) literal(at, text.substr(at, percent - at));
        at = percent + 1;
        if (at < text.size() && text[at] == '%') {
            literal(percent, text.substr(at, 1));
            ++at;
            continue;
        }
        conversion_or_refusal read = parse_conversion(text, percent, at);
        if (read.refusal) {
            parsed.refusal = std::move(read.refusal);
            break;
        }
        read.conversion.in_json_string = strings.inside;
        strings.take_value();
        parsed.pieces.push_back({percent, std::string_view(), read.conversion});
    }
    return parsed;
}
