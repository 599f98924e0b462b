// A strict parser's view of a string's inside, so that the fill can leave a
// value alone exactly when escaping it would change what a parser reads.
#include "message/json_string_content.h"

#include <cstring>

#include "base/utf8.h"

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of the \uXXXX at text[at] (at the backslash); -1 when it is
// not one.
long unicode_escape(std::string_view text, size_t at) {
    if (text.size() - at < 6 || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        if (!is_hex(text[i])) return -1;
        const char c = text[i];
        unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool is_json_string_content(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == '"') return false;
        if (byte >= 0x80) {
            const size_t character = utf8_character_length(text, at);
            if (character == 0) return false;
            at += character;
            continue;
        }
        if (byte != '\\') {
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) return false;
        if (text[at + 1] != '\0' && std::strchr("\"\\/bfnrt", text[at + 1]) != nullptr) {
            at += 2;
            continue;
        }
        const long unit = unicode_escape(text, at);
        if (unit < 0 || is_low_surrogate(unit)) return false;
        if (is_high_surrogate(unit)) {
            if (!is_low_surrogate(unicode_escape(text, at + 6))) return false;
            at += 12;
        } else {
            at += 6;
        }
    }
    return true;
}
