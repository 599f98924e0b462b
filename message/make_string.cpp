// Filling a template: parse it into literal runs and conversions, check every
// conversion against the value it takes, measure the result, then write it
// into one buffer of exactly that size. Templates are files on disk, so
// nothing in them may make the fill read a value it was not given.
#include "message/make_string.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace {

struct conversion {
    bool left = false;   // '-'
    bool plus = false;   // '+'
    bool space = false;  // ' '
    bool zero = false;   // '0'
    size_t width = 0;
    std::optional<size_t> precision;
    char letter = 0;
    size_t value = 0;  // index into the values
};

struct piece {
    std::string_view literal;          // copied as it stands, when no conversion
    std::optional<conversion> convert;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal field of the template; refused when it does not fit an int, as
// the C library's formatter refuses it.
std::optional<size_t> read_number(std::string_view text, size_t& at) {
    size_t number = 0;
    while (at < text.size() && is_digit(text[at])) {
        const size_t digit = static_cast<size_t>(text[at] - '0');
        // Checked before multiplying, so a 32-bit size_t cannot wrap.
        if (number > (INT_MAX - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
        ++at;
    }
    return number;
}

// Skips a length modifier; the fill writes integers with all their digits
// whatever it says.
size_t length_modifier_size(std::string_view text, size_t at) {
    if (text.compare(at, 2, "hh") == 0 || text.compare(at, 2, "ll") == 0) return 2;
    if (at < text.size() && std::strchr("hljztL", text[at]) != nullptr) return 1;
    return 0;
}

// Parses the conversion that starts after the percent sign at `at`; advances
// `at` past it. Refuses every form the fill does not support.
std::optional<conversion> parse_conversion(std::string_view text, size_t& at) {
    conversion form;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (c == '-') form.left = true;
        else if (c == '+') form.plus = true;
        else if (c == ' ') form.space = true;
        else if (c == '0') form.zero = true;
        else if (c != '#') break;  // '#' changes nothing for s, d, i and u
    }
    auto width = read_number(text, at);
    if (!width) return std::nullopt;
    form.width = *width;
    if (at < text.size() && text[at] == '.') {
        ++at;
        form.precision = read_number(text, at);
        if (!form.precision) return std::nullopt;
    }
    // A '$' here means a numbered argument, a '*' a width taken from the
    // values: both would let the template choose what it reads.
    size_t modifier = length_modifier_size(text, at);
    at += modifier;
    if (at >= text.size()) return std::nullopt;
    form.letter = text[at++];
    if (form.letter == 's' && modifier != 0) return std::nullopt;  // %ls reads wide characters
    if (form.letter != 's' && form.letter != 'd' && form.letter != 'i' && form.letter != 'u')
        return std::nullopt;
    return form;
}

bool fits(const conversion& form, const fill_value& value) {
    bool is_text = std::holds_alternative<std::string>(value);
    return form.letter == 's' ? is_text : !is_text;
}

std::optional<std::vector<piece>> parse_template(std::string_view text, const std::vector<fill_value>& values) {
    std::vector<piece> pieces;
    size_t next_value = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t percent = text.find('%', at);
        if (percent == std::string_view::npos) {
            pieces.push_back({text.substr(at), std::nullopt});
            break;
        }
        if (percent > at) pieces.push_back({text.substr(at, percent - at), std::nullopt});
        at = percent + 1;
        if (at < text.size() && text[at] == '%') {
            pieces.push_back({text.substr(at, 1), std::nullopt});
            ++at;
            continue;
        }
        auto form = parse_conversion(text, at);
        if (!form || next_value >= values.size() || !fits(*form, values[next_value])) return std::nullopt;
        form->value = next_value++;
        pieces.push_back({std::string_view(), form});
    }
    return pieces;
}

// Where the fill goes: counted only while measuring, stored while writing.
// The C library's formatter gives no result longer than INT_MAX, and neither
// does the fill, which also keeps the count from wrapping in a 32-bit build.
struct output {
    char* buffer = nullptr;  // null while measuring
    size_t capacity = INT_MAX;
    size_t length = 0;
    bool overflowed = false;

    bool reserve(size_t count) {
        if (overflowed || count > capacity - length) {
            overflowed = true;
            return false;
        }
        return true;
    }
    void put(const char* bytes, size_t count) {
        if (!reserve(count)) return;
        if (buffer) std::memcpy(buffer + length, bytes, count);
        length += count;
    }
    void repeat(char c, size_t count) {
        if (!reserve(count)) return;
        if (buffer) std::memset(buffer + length, c, count);
        length += count;
    }
};

void put_text(const conversion& form, const std::string& value, output& out) {
    // Like %s of the C string: the value ends at its first zero byte.
    size_t size = std::strlen(value.c_str());
    if (form.precision && *form.precision < size) size = *form.precision;
    size_t pad = form.width > size ? form.width - size : 0;
    if (!form.left) out.repeat(' ', pad);
    out.put(value.data(), size);
    if (form.left) out.repeat(' ', pad);
}

void put_integer(const conversion& form, long long value, output& out) {
    bool is_signed = form.letter != 'u';
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    char sign = 0;
    if (is_signed) {
        if (value < 0) {
            sign = '-';
            magnitude = 0ULL - magnitude;
        } else if (form.plus) {
            sign = '+';
        } else if (form.space) {
            sign = ' ';
        }
    }
    char digits[24];
    size_t count = 0;
    // A precision of zero writes no digits for the value zero.
    if (magnitude != 0 || !form.precision || *form.precision != 0) {
        char reversed[24];
        do {
            reversed[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        for (size_t i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    }
    size_t zeros = form.precision && *form.precision > count ? *form.precision - count : 0;
    size_t body = (sign ? 1 : 0) + zeros + count;
    size_t pad = form.width > body ? form.width - body : 0;
    bool zero_pad = form.zero && !form.left && !form.precision;
    if (!form.left && !zero_pad) out.repeat(' ', pad);
    if (sign) out.put(&sign, 1);
    if (zero_pad) out.repeat('0', pad);
    out.repeat('0', zeros);
    out.put(digits, count);
    if (form.left) out.repeat(' ', pad);
}

void fill(const std::vector<piece>& pieces, const std::vector<fill_value>& values, output& out) {
    for (const piece& p : pieces) {
        if (!p.convert) {
            out.put(p.literal.data(), p.literal.size());
        } else if (p.convert->letter == 's') {
            put_text(*p.convert, std::get<std::string>(values[p.convert->value]), out);
        } else {
            put_integer(*p.convert, std::get<long long>(values[p.convert->value]), out);
        }
    }
}

}  // namespace

std::string make_string(const char* format, const std::vector<fill_value>& values) {
    if (format == nullptr) return std::string();
    auto pieces = parse_template(format, values);
    if (!pieces) return std::string();

    output measure;
    fill(*pieces, values, measure);
    if (measure.overflowed) return std::string();

    std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::malloc(measure.length + 1)), &std::free);
    if (!buffer) return std::string();
    output write;
    write.buffer = buffer.get();
    write.capacity = measure.length;
    fill(*pieces, values, write);
    if (write.overflowed) return std::string();
    buffer.get()[write.length] = '\0';
    return std::string(buffer.get(), write.length);
}
