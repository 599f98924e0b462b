// Filling an untrusted text template with an ordered list of values.
#pragma once

#include <string>
#include <variant>
#include <vector>

// A value of a fill: a text (taken by %s) or an integer (taken by %d, %i, %u).
using fill_value = std::variant<std::string, long long>;

// The template filled with the values in order; the empty text when the
// template is null or asks for anything the values cannot give.
std::string make_string(const char* format, const std::vector<fill_value>& values);
