// Fuzzes the JSON escaping. Properties: a JSON parser that is not ours reads
// the escaped text back as the input bytes, and no result is longer than six
// times its input.
//
// Bytes from 0x80 up pass through the escaping as they are, so the escaped
// text need not be UTF-8, which the parser insists on. Before parsing, each
// such byte is therefore written as the escape of the code point of the same
// value; after parsing, the text is read back one code point per byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "message/json_escape.h"

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

std::string high_bytes_as_escapes(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// UTF-8 of code points up to U+00FF back to one byte each.
std::string code_points_as_bytes(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            fail("the parser gave a code point above U+00FF");
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = StringToJSON(input);
    if (escaped.size() > 6 * input.size()) fail("escaped text longer than six times its input");
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse("\"" + high_bytes_as_escapes(escaped) + "\"");
    } catch (const nlohmann::json::exception& e) {
        fail(e.what());
    }
    if (!parsed.is_string()) fail("escaped text is not a JSON string");
    if (code_points_as_bytes(parsed.get<std::string>()) != input) fail("escaped text reads back as other bytes");
    return 0;
}
