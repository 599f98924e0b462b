// Checking the server address and finding its password.
#include "plugin/server_address.h"

#include <cctype>

namespace {

const char scheme_end[] = "://";
const char* const supported_schemes[] = {"http", "https"};

bool same_letters(const std::string& text, const char* word) {
    std::string::size_type i = 0;
    for (; i < text.size() && word[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return i == text.size() && word[i] == '\0';
}

bool has_control_character(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// Without a scheme, a ":" may only start a port: digits, then "/" or the
// end. wget reads "name:path" as an FTP address.
bool every_colon_starts_a_port(const std::string& address) {
    for (auto colon = address.find(':'); colon != std::string::npos; colon = address.find(':', colon + 1)) {
        auto end = colon + 1;
        while (end < address.size() && std::isdigit(static_cast<unsigned char>(address[end]))) ++end;
        if (end == colon + 1) return false;
        if (end < address.size() && address[end] != '/') return false;
    }
    return true;
}

struct span {
    std::string::size_type at = std::string::npos;
    std::string::size_type length = 0;
};

// The user information is everything between "://" and the last "@" of the
// whole address, when that holds a ":". A raw "#", "?" or "/" in a password
// must not end it early, or the password would reach the log; an "@" later
// in the path makes the mask hide a little too much, never too little.
span password_span(const std::string& address) {
    const auto scheme = address.find(scheme_end);
    if (scheme == std::string::npos) return {};
    const auto user_information = scheme + sizeof scheme_end - 1;
    const auto at_sign = address.rfind('@');
    if (at_sign == std::string::npos || at_sign < user_information) return {};
    const auto colon = address.find(':', user_information);
    if (colon == std::string::npos || colon > at_sign) return {};
    return {colon + 1, at_sign - colon - 1};
}

}  // namespace

bool is_supported_address(const std::string& address) {
    if (has_control_character(address)) return false;
    const auto scheme = address.find(scheme_end);
    if (scheme == std::string::npos) return every_colon_starts_a_port(address);
    const std::string name = address.substr(0, scheme);
    for (const char* supported : supported_schemes)
        if (same_letters(name, supported)) return true;
    return false;
}

std::string address_password(const std::string& address) {
    const span password = password_span(address);
    return password.length == 0 ? std::string() : address.substr(password.at, password.length);
}

std::string masked_address(const std::string& address) {
    const span password = password_span(address);
    if (password.length == 0) return address;
    return address.substr(0, password.at) + "***" + address.substr(password.at + password.length);
}

std::string without_password(std::string text, const std::string& password) {
    if (password.empty()) return text;
    for (auto at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
        text.replace(at, password.size(), "***");
    return text;
}
