// Tracing a filled template: which template byte, or which byte of which
// value, stands at each byte of the text the fill made, so that a JSON
// parser's fault is placed where the writer can mend it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/check/template_analysis.h"

namespace userstat_host::checker {

constexpr size_t no_use = static_cast<size_t>(-1);

// A template filled, with the piece that each run of its text comes from.
struct filled_template {
    const analysed_template* source = nullptr;
    std::vector<fill_value> values;
    std::string text;
    struct segment {
        size_t begin = 0;
        size_t length = 0;
        const template_piece* piece = nullptr;
        size_t use = no_use;  // the conversion's index in source->uses
        size_t value_begin = 0;
        size_t value_length = 0;
    };
    std::vector<segment> segments;
};

// The fill of the whole template, and where each piece landed, from the
// fill's own measure of each conversion alone.
filled_template fill_with_map(const analysed_template& source, const std::vector<fill_value>& values);

// What stands at one byte of a filled text: a template byte, or a byte of
// the value of a conversion.
struct origin {
    const analysed_template* source = nullptr;
    size_t offset = 0;                      // in the template
    const conversion_use* use = nullptr;    // the conversion, when the byte comes from one
    std::optional<size_t> offset_in_value;  // when the byte is one of the value's own
};

origin origin_of(const filled_template& filled, size_t offset);

}  // namespace userstat_host::checker
