/*
 * Walks the text one character at a time and copies or escapes each by the caller's kept_bytes.
 * ASCII is decided by its byte alone; above it, a well-formed UTF-8 character is decoded to see
 * whether it acts on a terminal.
 */
#include "collector/escape.h"

#include <cstdio>

#include "base/utf8.h"

namespace userstat_collector {
namespace {

bool acts_on_terminal(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

char32_t code_point(const std::string& text, std::size_t at, std::size_t length) {
    // Indexed by the character's length, the mask strips the length marker from the lead byte. For
    // C2 9B, 0xC2 & 0x1f is 2, and 2 << 6 | 0x1b gives 0x9b, a C1 control.
    static const unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return code;
}

void append_escape(std::string& out, const char* format, unsigned value) {
    char escape[12];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

}  // namespace

std::string escaped(const std::string& text, const kept_bytes& kept) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c >= kept.lowest && c != 0x7f && (c != '\\' || kept.backslash))
                out += static_cast<char>(c);
            else
                append_escape(out, "\\x%02X", c);
            ++at;
            continue;
        }
        const std::size_t length = kept.utf8 ? utf8_character_length(text, at) : 0;
        // Only one byte is consumed, so a valid character right after a malformed byte is still
        // recognised.
        if (length == 0) {
            append_escape(out, "\\x%02X", c);
            ++at;
            continue;
        }
        if (const char32_t code = code_point(text, at, length); acts_on_terminal(code))
            append_escape(out, "\\u%04X", static_cast<unsigned>(code));
        else
            out.append(text, at, length);
        at += length;
    }
    return out;
}

}  // namespace userstat_collector
