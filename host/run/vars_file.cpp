// The vars-file reader: one variable per line, escapes for the bytes a line
// cannot hold.
#include "host/run/vars_file.h"

#include <cstddef>

namespace userstat_host {
namespace {

// Compares plain ASCII ranges, so the answer does not depend on the locale and a byte with its
// high bit set is simply refused.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Gives -1 for anything but a hex digit; test for that before using the result in arithmetic.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct simple_escape {
    char letter;
    char byte;
};
// The x escape is not in this table because it takes two digits after its letter; decode_value
// handles it separately.
constexpr simple_escape simple_escapes[] = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};

// The value with its escapes decoded.
outcome<std::string> decode_value(const std::string& raw) {
    std::string value;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            value += raw[i];
            continue;
        }
        // Checked before the index moves on, so the read of the escape letter below stays inside
        // raw.
        if (i + 1 == raw.size()) return failure{"a backslash ends the line (write \\\\ for a backslash)"};
        char letter = raw[++i];
        bool known = false;
        for (const simple_escape& e : simple_escapes) {
            if (e.letter == letter) {
                value += e.byte;
                known = true;
            }
        }
        if (known) continue;
        if (letter == 'x') {
            // Here i stands on the x. A digit past the end counts as -1, so a cut-off "\x4" fails
            // just like "\x4g".
            int high = i + 1 < raw.size() ? hex_digit(raw[i + 1]) : -1;
            int low = i + 2 < raw.size() ? hex_digit(raw[i + 2]) : -1;
            if (high < 0 || low < 0) return failure{"\\x needs two hex digits"};
            if (high == 0 && low == 0)
                return failure{"\\x00 is not allowed: a variable's text cannot hold a zero byte"};
            // "\x41" gives 4 * 16 + 1 = 65, the letter A. Skipping two leaves i on the last digit,
            // and the loop's own step passes it.
            value += static_cast<char>(high * 16 + low);
            i += 2;
            continue;
        }
        return failure{std::string("unknown escape \\") + letter + " (known: \\n \\t \\r \\\\ \\xHH)"};
    }
    return value;
}

}  // namespace

bool is_variable_name(const std::string& text) {
    if (text.empty() || !is_name_start(text[0])) return false;
    for (char c : text)
        if (!is_name_char(c)) return false;
    return true;
}

// Repeated names are all kept, in file order. The first failure returns at once and drops the
// assignments read so far.
outcome<variable_assignments> parse_vars_file(const std::string& text, const std::string& file_name) {
    variable_assignments assignments;
    size_t line_start = 0;
    // A line feed at the very end starts no further line, and an empty text gives an empty list.
    for (int line_number = 1; line_start < text.size(); ++line_number) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos) line_end = text.size();
        std::string line = text.substr(line_start, line_end - line_start);
        // Without a last line feed this becomes size + 1, which ends the loop.
        line_start = line_end + 1;

        auto fail = [&](const std::string& why) {
            return failure{file_name + ":" + std::to_string(line_number) + ": " + why};
        };
        // Comes before the comment test, so a zero byte fails the file even inside a comment.
        if (line.find('\0') != std::string::npos) return fail("the line holds a zero byte");
        // Must precede the name scan: in a CRLF file a bare NAME would otherwise be followed by a
        // CR and be refused for lacking '='.
        if (!line.empty() && line.back() == '\r') line.pop_back();

        size_t pos = line.find_first_not_of(" \t");
        if (pos == std::string::npos || line[pos] == '#') continue;
        size_t name_end = pos;
        while (name_end < line.size() && is_name_char(line[name_end])) ++name_end;
        // The scan also takes leading digits, so "9A" arrives here whole and "=x" as an empty
        // name; is_variable_name refuses both.
        std::string name = line.substr(pos, name_end - pos);
        if (!is_variable_name(name))
            return fail("expected a variable name (a letter or _, then letters, digits or _)");
        if (name_end == line.size()) {
            assignments.push_back({name, ""});
            continue;
        }
        // Blanks before the '=' are not skipped, so "A =1" fails here.
        if (line[name_end] != '=') return fail("expected '=' or the end of the line after the name " + name);
        // For "A=" the start equals the line's length, which substr allows; the value is then
        // empty, as for a bare "A".
        outcome<std::string> value = decode_value(line.substr(name_end + 1));
        if (!value) return fail(value.error);
        assignments.push_back({name, std::move(*value.value)});
    }
    return assignments;
}

}  // namespace userstat_host
