/*
 * Looks up and sets header fields by name without regard to case, and splits query or form text
 * into decoded parameters. Headers are a plain list searched from the front, so their order and
 * any repeats are preserved, while parameters go into a multimap that keeps repeated names.
 */
#include "collector/http/http_message.h"

#include <strings.h>

#include <sstream>

namespace userstat_collector {
namespace {

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Returns -1 for a character that is not a hex digit, which form_decoded() uses to leave the '%'
// alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hex digits stays as it is.
std::string form_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For %2F this is 2 * 16 + 15 = 47, a slash.
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            // Skips both digits, so decoded output is not decoded again: %2541 becomes %41.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string http_request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

bool http_request::has_header(const std::string& name) const {
    for (const auto& field : headers)
        if (same_name(field.first, name)) return true;
    return false;
}

bool http_request::has_param(const std::string& name) const { return params.count(name) > 0; }

std::string http_request::param(const std::string& name) const {
    auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

void http_response::set_header(const std::string& name, const std::string& value) {
    for (auto& field : headers)
        if (same_name(field.first, name)) {
            // Replaces the first match where it stands, so setting a name twice does not add a
            // second field.
            field.second = value;
            return;
        }
    headers.emplace_back(name, value);
}

bool http_response::has_header(const std::string& name) const {
    for (const auto& field : headers)
        if (same_name(field.first, name)) return true;
    return false;
}

void http_response::set_content(std::string text, const std::string& content_type) {
    body = std::move(text);
    set_header("Content-Type", content_type);
}

void http_response::set_redirect(const std::string& location, int redirect_status) {
    status = redirect_status;
    set_header("Location", location);
}

// Splits before decoding, so an encoded %26 or %3D stays part of its name or value instead of
// ending it.
std::multimap<std::string, std::string> form_parameters(const std::string& text) {
    std::multimap<std::string, std::string> params;
    std::istringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, '&')) {
        // Stray separators, as in a=1&&b=2, add no parameter.
        if (pair.empty()) continue;
        // Only the first '=' divides the pair: a=b=c gives "a" the value "b=c". Without one,
        // substr(0, npos) takes the whole pair as the name.
        auto equals = pair.find('=');
        params.emplace(form_decoded(pair.substr(0, equals)),
                       equals == std::string::npos ? std::string() : form_decoded(pair.substr(equals + 1)));
    }
    return params;
}

}  // namespace userstat_collector
