// Filling a template: parse it into literal runs and conversions, check every
// conversion against the value it takes, measure the result, then write it
// into one buffer of exactly that size. Templates are files on disk, so
// nothing in them may make the fill read a value it was not given.
#include "message/make_string.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "message/json_escape.h"
#include "message/json_string_content.h"
#include "message/template_parse.h"

namespace {

using time_value = std::time_t;
using unsigned_time_value = std::make_unsigned_t<time_value>;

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

void put_text(const template_conversion& form, const std::string& value, output& out) {
    // Like %s of the C string: the value ends at its first zero byte.
    size_t size = std::strlen(value.c_str());
    if (form.precision && *form.precision < size) size = *form.precision;
    size_t pad = form.width > size ? form.width - size : 0;
    if (!form.left) out.repeat(' ', pad);
    out.put(value.data(), size);
    if (form.left) out.repeat(' ', pad);
}

// The integer with all its digits whatever length modifier the template
// gives; %u reads it as the unsigned number of the same width.
void put_integer(const template_conversion& form, time_value value, output& out) {
    const bool is_signed = form.letter != 'u';
    unsigned long long magnitude = static_cast<unsigned_time_value>(value);
    char sign = 0;
    if (is_signed) {
        if (value < 0) {
            sign = '-';
            magnitude = 0ULL - static_cast<unsigned long long>(static_cast<long long>(value));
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

void fill(const parsed_template& parsed, const std::vector<fill_value>& values, output& out) {
    size_t next_value = 0;
    for (const template_piece& piece : parsed.pieces) {
        if (!piece.conversion) {
            out.put(piece.literal.data(), piece.literal.size());
            continue;
        }
        const fill_value& value = values[next_value++];
        if (piece.conversion->takes_text())
            put_text(*piece.conversion, std::get<std::string>(value), out);
        else
            put_integer(*piece.conversion, std::get<time_value>(value), out);
    }
}

// Why the values cannot feed the template's conversions (too few, or one of
// the wrong kind), or the empty text when they can.
std::string refusal_for_values(const parsed_template& parsed, const std::vector<fill_value>& values) {
    size_t number = 0;
    for (const template_piece& piece : parsed.pieces) {
        if (!piece.conversion) continue;
        std::string refusal = value_refusal(*piece.conversion, ++number, values);
        if (!refusal.empty()) return refusal;
    }
    return std::string();
}

}  // namespace

// The values as the conversions take them. A value escaped by position that
// stands inside a JSON string of the template goes in as it is when it is
// valid string content there, and escaped like the escaped values when it is
// not; anywhere else it stays as it is. Only the text up to its first zero
// byte counts, as for %s.
std::vector<fill_value> placed_values(const parsed_template& parsed, const std::vector<fill_value>& values,
                                      const std::vector<bool>& by_position) {
    // Copied by push_back: a copy construction would allocate without the
    // size check that keeps std::__throw_bad_array_new_length, a symbol above
    // the plug-in's floor, out of the library.
    std::vector<fill_value> placed;
    placed.reserve(values.size());
    for (const fill_value& value : values) placed.push_back(value);
    size_t index = 0;
    for (const template_piece& piece : parsed.pieces) {
        if (!piece.conversion) continue;
        const size_t at = index++;
        if (at >= placed.size() || at >= by_position.size() || !by_position[at]) continue;
        if (!piece.conversion->in_json_string || !piece.conversion->takes_text()) continue;
        std::string* text = std::get_if<std::string>(&placed[at]);
        if (text == nullptr) continue;
        const std::string c_text(text->c_str());
        if (!is_json_string_content(c_text)) *text = StringToJSON(c_text);
    }
    return placed;
}

std::string value_refusal(const template_conversion& form, size_t number,
                          const std::vector<fill_value>& values) {
    const std::string conversion =
        "conversion " + std::to_string(number) + " at byte " + std::to_string(form.offset);
    if (number == 0 || number > values.size()) return conversion + " has no value";
    const bool value_is_text = std::holds_alternative<std::string>(values[number - 1]);
    if (form.takes_text() == value_is_text) return std::string();
    // The form as the template wrote it, so the writer can find it.
    return conversion + " (" + std::string(form.text) + ") needs " +
           (value_is_text ? "a text" : "an integer");
}

std::optional<size_t> filled_length(const parsed_template& parsed, const std::vector<fill_value>& values,
                                    const std::vector<bool>& by_position) {
    // Checked here too, so that no caller can make the measure read a value
    // it was not given.
    if (!refusal_for_values(parsed, values).empty()) return std::nullopt;
    output measure;
    if (by_position.empty())
        fill(parsed, values, measure);
    else
        fill(parsed, placed_values(parsed, values, by_position), measure);
    if (measure.overflowed) return std::nullopt;
    return measure.length;
}

std::string fill_template(const char* format, const std::vector<fill_value>& given, std::string& refusal,
                          const std::vector<bool>& by_position) {
    refusal.clear();
    if (format == nullptr) {
        refusal = "there is no template";
        return std::string();
    }
    const parsed_template parsed = parse_template(format);
    if (parsed.refusal) {
        refusal = parsed.refusal->reason;
        return std::string();
    }
    refusal = refusal_for_values(parsed, given);
    if (!refusal.empty()) return std::string();
    const std::vector<fill_value> values = placed_values(parsed, given, by_position);

    const std::optional<size_t> length = filled_length(parsed, values);
    if (!length) {
        refusal = "the filled text would be longer than " + std::to_string(INT_MAX) + " bytes";
        return std::string();
    }

    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::malloc(*length + 1)),
                                                       &std::free);
    if (!buffer) {
        refusal = "no memory for the " + std::to_string(*length) + " bytes of the filled text";
        return std::string();
    }
    output write;
    write.buffer = buffer.get();
    write.capacity = *length;
    fill(parsed, values, write);
    if (write.overflowed) {
        refusal = "the filled text outgrew its measure";
        return std::string();
    }
    buffer.get()[write.length] = '\0';
    return std::string(buffer.get(), write.length);
}

std::string make_string(const char* format, const std::vector<fill_value>& values) {
    std::string refusal;
    return fill_template(format, values, refusal);
}
