// Escaping text for use inside a JSON string literal.
#pragma once

#include <string>

// The text escaped for a JSON string, without the surrounding quotes.
std::string StringToJSON(const std::string& text);

// Writes the two upper-case hex digits of the byte to out, with no terminating zero.
void CharToHex(unsigned char byte, char* out);
