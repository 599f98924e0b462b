// Text work behind the host services.
#include "host/run/text_services.h"

#include <climits>

namespace userstat_host {

// Skips leading white space, takes one optional sign and stops at the first non-digit: " -42x"
// gives -42. Without digits the result is 0.
long long parse_leading_integer(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Accumulate as a negative number: its range holds LLONG_MIN, whose
    // magnitude is one more than LLONG_MAX.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. At -922337203685477580 a
        // next digit of 8 still fits and gives exactly LLONG_MIN, while 9 goes past it and returns
        // the limit for the sign.
        if (value < (LLONG_MIN + digit) / 10) return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // LLONG_MIN has no positive counterpart, so negating it would overflow.
    return value == LLONG_MIN ? LLONG_MAX : -value;
}

// With B set to x, "$$A ${B} $C" becomes "$A x $C". Values put in are not scanned again, and an
// unclosed "${" stays as written.
std::string expand_references(const std::string& text,
                              const std::function<std::string(const std::string&)>& lookup) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (text[i + 1] == '{' && text.find('}', i + 2) != std::string::npos) {
            size_t close = text.find('}', i + 2);
            out += lookup(text.substr(i + 2, close - i - 2));
            i = close;
        } else {
            out += '$';
        }
    }
    return out;
}

// Scans once from left to right and never looks into inserted text: replacing "aa" with "a" in
// "aaa" gives "aa". An empty search text would match without advancing, hence the early return.
std::string replace_all(const std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size())
        out.append(text, from, at - from).append(with);
    return out.append(text, from, std::string::npos);
}

// Marks continuation lines so that one record stays recognizable: the error text "a\nb\n" becomes
// "error: a\n| b\n". Just one trailing newline is dropped, since the record ends with its own.
std::string format_log_record(log_kind kind, const std::string& text) {
    std::string body = text;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    std::string out = kind == log_kind::error ? "error: " : "info: ";
    for (char c : body) {
        out += c;
        if (c == '\n') out += "| ";
    }
    return out + '\n';
}

}  // namespace userstat_host
