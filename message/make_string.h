// Filling an untrusted text template with an ordered list of values.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "message/template_parse.h"

// A value of a fill: a text (taken by %s) or the payload's timestamp (taken by
// %d, %i or %u). The integer has the width of the system's time value, so a
// 32-bit build writes a 32-bit number for %u as for %d.
using fill_value = std::variant<std::string, std::time_t>;

// The template filled with the values in order; the empty text when the
// template is null or asks for anything the values cannot give.
std::string make_string(const char* format, const std::vector<fill_value>& values);

// The same fill, saying why when it gives the empty text for a template that
// is refused: "conversion 16 at byte 412 has no value", say. `refusal` is
// left empty when the fill succeeds. A value marked in `by_position` is
// escaped where it stands inside a JSON string of the template and is not
// valid string content there; the others go in as they are.
std::string fill_template(const char* format, const std::vector<fill_value>& values, std::string& refusal,
                          const std::vector<bool>& by_position = {});

// The fill's own checks, for tools that report on a template without filling
// it (the template checker): the fill refuses a template for the first
// conversion that one of them finds.

// Why conversion `number` (counted from 1) cannot take values[number - 1]:
// "conversion 16 at byte 412 has no value", or one of the other kind. The
// empty text when it can.
std::string value_refusal(const template_conversion& form, size_t number,
                          const std::vector<fill_value>& values);

// The values as the conversions of the parsed template take them, each one
// marked in `by_position` escaped where the fill would escape it: for tools
// that follow each value into the filled text (the template checker).
std::vector<fill_value> placed_values(const parsed_template& parsed, const std::vector<fill_value>& values,
                                      const std::vector<bool>& by_position);

// The length of the parsed template filled with the values, as the fill
// measures it before writing; nullopt when it would be longer than the fill
// allows, or when a conversion has no value of its kind.
std::optional<size_t> filled_length(const parsed_template& parsed, const std::vector<fill_value>& values,
                                    const std::vector<bool>& by_position = {});
