// What a strict JSON parser should read back for bytes that the plug-in
// escaped: each well-formed UTF-8 character as it is, every other byte as the
// Latin-1 letter of its value. Well-formed is decided by nlohmann-json's own
// validation, not by the plug-in's code, so the two are checked against each
// other.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

inline bool is_one_utf8_character(const std::string& bytes) {
    try {
        (void)nlohmann::json(bytes).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

inline std::string strict_reading(const std::string& bytes) {
    std::string out;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[at]);
        size_t taken = 0;
        if (lead < 0x80) {
            taken = 1;
        } else {
            for (size_t length = 2; length <= 4 && at + length <= bytes.size() && taken == 0; ++length)
                if (is_one_utf8_character(bytes.substr(at, length))) taken = length;
        }
        if (taken > 0) {
            out.append(bytes, at, taken);
            at += taken;
        } else {
            out += static_cast<char>(0xC0 | (lead >> 6));
            out += static_cast<char>(0x80 | (lead & 0x3F));
            ++at;
        }
    }
    return out;
}
