// Placing a parse fault at the byte where it is. The parser reports how many
// bytes it had read, which is past the fault whenever it had to read on to
// see it: the end of the next token for a missing comma, the byte after an
// unfinished UTF-8 sequence.
#include "template_layout/json_fault.h"

#include <algorithm>
#include <cstring>

namespace userstat_template_layout {
namespace {

// nlohmann's text without its "[json.exception.parse_error.101] parse error
// at line 1, column 2: " prefix, which counts in its own way, and without
// the "; last read: ..." tail, which can quote a whole long value.
std::string reason_of(const std::string& what) {
    std::string reason = what;
    if (reason.rfind("[json.exception.", 0) == 0 && reason.find("] ") != std::string::npos)
        reason.erase(0, reason.find("] ") + 2);
    if (reason.rfind("parse error", 0) == 0 && reason.find(": ") != std::string::npos)
        reason.erase(0, reason.find(": ") + 2);
    const size_t last_read = reason.find("; last read:");
    if (last_read != std::string::npos) reason.erase(last_read);
    return reason;
}

// The length of a sequence that is well-formed UTF-8 at `at` (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0.
size_t utf8_sequence_at(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    const auto in = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return in(at + 1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return in(at + 1, low, high) && in(at + 2, 0x80, 0xBF) && in(at + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Everything before the fault was accepted, and outside strings no byte from
// 0x80 up is, so the first sequence that is not well-formed is the one.
size_t first_ill_formed_utf8(const std::string& text, size_t end) {
    for (size_t at = 0; at < end;) {
        const size_t length = utf8_sequence_at(text, at);
        if (length == 0) return at;
        at += length;
    }
    return end;
}

// The bytes of the token that the parser did not expect, from the name it
// gives it. Strings and numbers come with their own text; the parser's text
// of a literal or a bracket also holds what came before, so their lengths
// are known instead.
size_t unexpected_token_length(const std::string& reason, const std::string& last_token) {
    if (reason.find("unexpected string literal") != std::string::npos ||
        reason.find("unexpected number literal") != std::string::npos)
        return last_token.size();
    if (reason.find("unexpected true literal") != std::string::npos) return 4;
    if (reason.find("unexpected false literal") != std::string::npos) return 5;
    if (reason.find("unexpected null literal") != std::string::npos) return 4;
    if (reason.find("unexpected end of input") != std::string::npos) return 0;
    return 1;  // a bracket, a brace, a colon or a comma
}

bool starts_a_value(const std::string& reason) {
    for (const char* token :
         {"string literal", "number literal", "true literal", "false literal", "null literal", "'['", "'{'"})
        if (reason.find(std::string("unexpected ") + token) != std::string::npos) return true;
    return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

json_fault unexpected_token(const std::string& text, size_t read, const std::string& last_token,
                            const std::string& reason) {
    const size_t length = unexpected_token_length(reason, last_token);
    const size_t start = std::min(read - std::min(read, length), text.size());
    const bool wanted_comma =
        reason.find("expected '}'") != std::string::npos || reason.find("expected ']'") != std::string::npos;
    const bool wanted_colon = reason.find("expected ':'") != std::string::npos;
    if (!(wanted_comma || wanted_colon) || !starts_a_value(reason) || start == text.size())
        return {start, reason, json_fault_kind::syntax};
    // A value where a separator belongs: the separator is missing right
    // after the token before it, which is where it has to be written.
    size_t end_of_previous = start;
    while (end_of_previous > 0 && is_blank(text[end_of_previous - 1])) --end_of_previous;
    return {end_of_previous,
            std::string(wanted_colon ? "missing ':' after the key" : "missing ','") + "; " + reason,
            json_fault_kind::syntax};
}

}  // namespace

json_fault place_json_fault(const std::string& text, std::size_t position, const std::string& last_token,
                            const nlohmann::detail::exception& error) {
    const std::string reason = reason_of(error.what());
    const size_t read = std::min(position, text.size() + 1);
    if (dynamic_cast<const nlohmann::detail::parse_error*>(&error) == nullptr) {
        // A number that overflows has been read whole: it starts where the
        // reader should look.
        return {read - std::min(read, last_token.size()), reason, json_fault_kind::number_range};
    }
    if (reason.find("ill-formed UTF-8") != std::string::npos)
        return {first_ill_formed_utf8(text, std::min(read, text.size())), reason, json_fault_kind::not_utf8};
    if (reason.find("unexpected ") != std::string::npos)
        return unexpected_token(text, read, last_token, reason);
    // The lexer stopped at the byte it could not take: a control byte in a
    // string, a bad escape, a letter that begins no literal.
    return {std::min(read > 0 ? read - 1 : 0, text.size()), reason, json_fault_kind::syntax};
}

std::optional<json_fault> byte_order_mark_fault(const std::string& text) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return std::nullopt;
    return json_fault{0, "a byte-order mark (EF BB BF) begins the text; JSON must not start with one",
                      json_fault_kind::byte_order_mark};
}

std::optional<json_fault> first_json_fault(const std::string& text) {
    json_fault_reader<nlohmann::json> reader(text);
    read_json(text, reader);
    return reader.fault;
}

}  // namespace userstat_template_layout
