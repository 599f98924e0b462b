// Fuzzes the template fill. The input's first eight bytes are the integer
// value (the low bytes of it where the system's time value is narrower), the
// rest the template. Properties:
//  - the fill never reads a value it was not given (the values sit in a
//    vector of exact size, and the build checks every index);
//  - it accepts exactly the templates that an independent description of the
//    supported conversions accepts;
//  - an accepted template gives what the C library's formatter gives for it
//    with the integer's length modifier widened to ll; a refused one gives
//    the empty text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "message/make_string.h"

namespace {

const char* const texts[] = {"alpha", "", "quote\" slash/ tab\t", "\xC3\xA9\xFF", "0123456789"};
const size_t text_count = sizeof texts / sizeof texts[0];

// One conversion as the fill supports it, or a percent pair.
const std::regex conversion_pattern(
    "%(%|([-+ #0]*)([0-9]*)(\\.[0-9]*)?(hh|h|ll|l|j|z|t|L)?([diu])|([-+ #0]*)([0-9]*)(\\.[0-9]*)?s)");

bool fits_int(const std::string& digits) {
    size_t start = digits.find_first_not_of("0.");
    if (start == std::string::npos) return true;
    std::string number = digits.substr(start);
    return number.size() < 10 || (number.size() == 10 && number <= "2147483647");
}

// Returns the template rewritten for the C formatter, or false when the fill
// must refuse it. The first value is the integer, then the texts.
bool reference(const std::string& format, std::string& rewritten) {
    size_t next_value = 0;
    size_t at = 0;
    rewritten.clear();
    while (at < format.size()) {
        if (format[at] != '%') {
            rewritten += format[at++];
            continue;
        }
        std::smatch match;
        std::string rest = format.substr(at);
        if (!std::regex_search(rest, match, conversion_pattern, std::regex_constants::match_continuous))
            return false;
        at += match.length(0);
        if (match[1] == "%") {
            rewritten += "%%";
            continue;
        }
        bool is_integer = match[6].matched;
        if (next_value >= 1 + text_count) return false;
        if (is_integer != (next_value == 0)) return false;
        ++next_value;
        if (is_integer) {
            if (!fits_int(match[3]) || !fits_int(match[4])) return false;
            rewritten += "%" + match[2].str() + match[3].str() + match[4].str() + "ll" + match[6].str();
        } else {
            if (!fits_int(match[8]) || !fits_int(match[9])) return false;
            rewritten += "%" + match[7].str() + match[8].str() + match[9].str() + "s";
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > 512) return 0;
    std::time_t time_value;
    std::memcpy(&time_value, data, sizeof time_value);
    const long long integer = static_cast<long long>(time_value);
    std::string format(reinterpret_cast<const char*>(data) + 8, size - 8);
    format = format.c_str();  // a template ends at its first zero byte
    // Widths of more than four digits only make the fuzzer slow and large.
    if (std::regex_search(format, std::regex("[0-9]{5}"))) return 0;

    std::vector<fill_value> values;
    values.reserve(1 + text_count);
    values.push_back(time_value);
    for (const char* text : texts) values.push_back(std::string(text));

    const std::string result = make_string(format.c_str(), values);
    std::string rewritten;
    if (!reference(format, rewritten)) {
        if (!result.empty()) {
            std::fprintf(stderr, "accepted a template the fill must refuse: [%s]\n", format.c_str());
            std::abort();
        }
        return 0;
    }
    int length = std::snprintf(nullptr, 0, rewritten.c_str(), integer, texts[0], texts[1], texts[2], texts[3],
                               texts[4]);
    std::string expected(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(expected.data(), expected.size(), rewritten.c_str(), integer, texts[0], texts[1], texts[2],
                  texts[3], texts[4]);
    expected.resize(static_cast<size_t>(length));
    if (result != expected) {
        std::fprintf(stderr, "template [%s]: fill gave [%s], the C formatter [%s]\n", format.c_str(),
                     result.c_str(), expected.c_str());
        std::abort();
    }
    return 0;
}
