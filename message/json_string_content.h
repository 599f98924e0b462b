// Whether a text may stand between the quotes of a JSON string as it is.
#pragma once

#include <string_view>

// True for well-formed UTF-8 with no byte below 0x20, no bare quote, and
// backslashes only in the escapes \" \\ \/ \b \f \n \r \t and \uXXXX, where
// an escaped surrogate comes only as a high one followed by a low one.
bool is_json_string_content(std::string_view text);
