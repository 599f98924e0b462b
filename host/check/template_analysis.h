// One template analysed for the checker: its conversions, the value each
// takes and the member it fills, and the findings about the template alone.
// The checker's other parts (the tracing of a filled text and the
// documents) read it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/check/template_check.h"
#include "host/check/template_values.h"
#include "message/make_string.h"

namespace userstat_host::checker {

std::string plural(size_t count, const char* one, const char* many);

// The values' samples, in order.
std::vector<fill_value> samples_of(const std::vector<template_value>& values);

// The bytes that one conversion alone writes for the value.
size_t conversion_length(const std::string& form, const fill_value& value);

struct position {
    size_t line = 1;
    size_t column = 1;
};

// One conversion of a template and the value it takes.
struct conversion_use {
    const template_conversion* form = nullptr;
    size_t number = 0;                      // from 1
    const template_value* value = nullptr;  // null when the plug-in gives none
    bool kind_fits = false;                 // it has a value, of the kind its letter takes
    bool in_string = false;           // it stands inside a JSON string of the template, as the fill sees it
    std::vector<std::string> member;  // the member of the posted document it fills; empty: none known

    // %.0s leaves its value out.
    bool writes() const { return !(form->takes_text() && form->precision && *form->precision == 0); }
    std::string name() const {
        return "conversion " + std::to_string(number) + " (" + std::string(form->text) + ")";
    }
};

// One template read, parsed and checked. It holds views into its own text,
// so it is never copied or moved.
class analysed_template {
  public:
    // `members` gives for each value the member that holds it in the posted
    // document, when the layout is known.
    analysed_template(const std::string& file_name, const std::string& content,
                      const std::vector<template_value>& template_values,
                      const std::vector<std::vector<std::string>>& members = {});
    analysed_template(const analysed_template&) = delete;
    analysed_template& operator=(const analysed_template&) = delete;

    // True when the fill gives a text for it with the values' samples.
    bool fills() const { return !refused; }

    const std::string file;
    const std::string text;  // up to its first zero byte, as the fill sees it
    const std::vector<size_t> line_starts;
    const parsed_template parsed;
    const std::vector<template_value> values;
    const std::vector<bool> by_position;  // per value: the fill escapes it where it stands in a string
    const std::vector<std::vector<std::string>> value_members;
    std::vector<conversion_use> uses;
    std::vector<finding> findings;

    position position_of(size_t offset) const {
        const auto next_line = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
        const size_t line = static_cast<size_t>(next_line - line_starts.begin());
        return {line, offset - line_starts[line - 1] + 1};
    }
    std::string line_and_column(size_t offset) const {
        const position where = position_of(offset);
        return std::to_string(where.line) + ":" + std::to_string(where.column);
    }

    finding at(size_t offset, severity level, const std::string& code, const std::string& message) const {
        const position where = position_of(offset);
        return {file, where.line, where.column, level, code, message, std::string()};
    }
    void add(size_t offset, severity level, const std::string& code, const std::string& message) {
        findings.push_back(at(offset, level, code, message));
        if (level == severity::error) refused = true;
    }

  private:
    bool refused = false;

    // The checks, each adding its findings.
    void note_byte_order_mark();
    void note_shifted_member();
    std::string own_members() const;
    void note_refused_forms();
    void list_conversions();
    void note_lone_percents();
    void note_placements();
    void note_unused_values();
    void note_too_long();
};

// One note for all of them, whichever template holds them: the installer
// owns these texts, and outside a JSON string nothing escapes them. Between
// quotes the fill escapes them where they would break the string.
void note_raw_values(const std::vector<const analysed_template*>& templates, std::vector<finding>& findings);

}  // namespace userstat_host::checker
