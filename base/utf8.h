// Well-formed UTF-8, as strict JSON parsers demand it: no overlong forms, no
// surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the well-formed character that starts at text[at]: 1 to 4,
// or 0 when the byte there starts none (a stray continuation byte, a cut or
// overlong sequence, a surrogate, a code point above U+10FFFF).
size_t utf8_character_length(std::string_view text, size_t at);
