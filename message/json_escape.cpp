// Escaping text for a JSON string literal: well-formed UTF-8 characters pass
// as they are, every other byte is written as its Latin-1 reading, so the
// document is valid for strict parsers whatever bytes the value holds.
#include "message/json_escape.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "base/utf8.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

// The longest escape, \u00XX, is six characters.
constexpr size_t longest_escape = 6;

// Writes the escape of one byte at out and returns how many characters it
// took. A byte of 0x80 and above comes here only when it is not part of a
// well-formed character.
size_t escape_byte(unsigned char byte, char* out) {
    const char* named = nullptr;
    switch (byte) {
        case 0x08:
            named = "\\b";
            break;
        case 0x09:
            named = "\\t";
            break;
        case 0x0A:
            named = "\\n";
            break;
        case 0x0C:
            named = "\\f";
            break;
        case 0x0D:
            named = "\\r";
            break;
        case 0x22:
            named = "\\\"";
            break;
        case 0x2F:
            named = "\\/";
            break;
        case 0x5C:
            named = "\\\\";
            break;
        default:
            break;
    }
    if (named) {
        out[0] = named[0];
        out[1] = named[1];
        return 2;
    }
    if (byte < 0x20 || byte >= 0x80) {
        std::memcpy(out, "\\u00", 4);
        CharToHex(byte, out + 4);
        return longest_escape;
    }
    out[0] = static_cast<char>(byte);
    return 1;
}

}  // namespace

void CharToHex(unsigned char byte, char* out) {
    out[0] = hex_digits[byte >> 4];
    out[1] = hex_digits[byte & 0x0F];
}

size_t json_escape_room(size_t text_size) {
    // On a 32-bit system a text of a sixth of the address space would wrap
    // the product and leave a buffer far too small for the escapes.
    if (text_size > (std::numeric_limits<size_t>::max() - 1) / longest_escape)
        throw std::length_error("text of " + std::to_string(text_size) + " bytes is too long to escape");
    return text_size * longest_escape + 1;
}

std::string StringToJSON(const std::string& text) {
    if (text.empty()) return std::string();
    // Room for the worst case up front, so the output never grows while escaping.
    std::unique_ptr<char[]> out(new char[json_escape_room(text.size())]);
    size_t length = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t character =
            static_cast<unsigned char>(text[at]) < 0x80 ? 0 : utf8_character_length(text, at);
        if (character > 0) {
            std::memcpy(out.get() + length, text.data() + at, character);
            length += character;
            at += character;
        } else {
            length += escape_byte(static_cast<unsigned char>(text[at]), out.get() + length);
            ++at;
        }
    }
    out[length] = '\0';
    return std::string(out.get(), length);
}
