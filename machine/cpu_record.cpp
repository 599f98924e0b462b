// Writing the processor record. The field values come from the kernel, or
// from whatever a hypervisor or a bind mount puts in its place.
#include "machine/cpu_record.h"

#include "base/utf8.h"

namespace {

const char hex_digits[] = "0123456789ABCDEF";

std::string twice_escaped(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t at = 0; at < value.size();) {
        const unsigned char byte = static_cast<unsigned char>(value[at]);
        const size_t character = byte < 0x80 ? 1 : utf8_character_length(value, at);
        if (byte == '"') {
            out += "\\\\\\\"";
        } else if (byte == '\\') {
            out += "\\\\\\\\";
        } else if (byte < 0x20 || character == 0) {
            out += "\\\\u00";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        } else {
            out.append(value, at, character);
            at += character;
            continue;
        }
        ++at;
    }
    return out;
}

}  // namespace

std::string cpu_record(const std::string& caption, const std::string& name) {
    return "{\\\"Caption\\\":\\\"" + twice_escaped(caption) + "\\\",\\\"Name\\\":\\\"" + twice_escaped(name) +
           "\\\",\\\"Arch\\\":\\\"NA\\\"}";
}
