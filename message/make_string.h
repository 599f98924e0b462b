// Filling an untrusted text template with an ordered list of values.
#pragma once

#include <ctime>
#include <string>
#include <variant>
#include <vector>

// A value of a fill: a text (taken by %s) or the payload's timestamp (taken by
// %d, %i or %u). The integer has the width of the system's time value, so a
// 32-bit build writes a 32-bit number for %u as for %d.
using fill_value = std::variant<std::string, std::time_t>;

// The template filled with the values in order; the empty text when the
// template is null or asks for anything the values cannot give.
std::string make_string(const char* format, const std::vector<fill_value>& values);

// The same fill, saying why when it gives the empty text for a template that
// is refused: "conversion 16 at byte 412 has no value", say. `refusal` is
// left empty when the fill succeeds.
std::string fill_template(const char* format, const std::vector<fill_value>& values, std::string& refusal);
