// The table of well-formed byte sequences: the lead byte fixes the length and
// the range of the second byte; every later byte is a plain continuation.
#include "base/utf8.h"

namespace {

bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

size_t utf8_character_length(std::string_view text, size_t at) {
    if (at >= text.size()) return 0;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    size_t length;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // below: overlong
        if (lead == 0xED) second_high = 0x9F;  // above: surrogates
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // below: overlong
        if (lead == 0xF4) second_high = 0x8F;  // above: beyond U+10FFFF
    } else {
        return 0;  // a continuation byte, C0, C1 or F5 to FF
    }
    if (text.size() - at < length) return 0;
    if (!in(static_cast<unsigned char>(text[at + 1]), second_low, second_high)) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!in(static_cast<unsigned char>(text[at + i]), 0x80, 0xBF)) return 0;
    return length;
}
