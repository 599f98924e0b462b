// Escaping text for use inside a JSON string literal.
#pragma once

#include <cstddef>
#include <string>

// The names StringToJSON and CharToHex are fixed by the binary interface.

// The text escaped for a JSON string, without the surrounding quotes: quote,
// backslash, slash and control bytes get their escapes, well-formed UTF-8
// passes unchanged, and every byte that is not part of it is written as
// \u00XX, its Latin-1 reading.
std::string StringToJSON(const std::string& text);

// Writes the two upper-case hex digits of the byte to out, with no terminating zero.
void CharToHex(unsigned char byte, char* out);

// The bytes StringToJSON sets aside for a text of this size: the longest
// escape for every byte and a terminating zero. Throws std::length_error when
// that does not fit in a size_t.
size_t json_escape_room(size_t text_size);
