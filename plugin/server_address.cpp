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

span password_span(const std::string& address) {
    const auto scheme = address.find(scheme_end);
    if (scheme == std::string::npos) return {};
    const auto authority = scheme + sizeof scheme_end - 1;
    auto authority_end = address.find_first_of("/?#", authority);
    if (authority_end == std::string::npos) authority_end = address.size();
    const auto at_sign = address.rfind('@', authority_end - 1);
    if (at_sign == std::string::npos || at_sign < authority) return {};
    const auto colon = address.find(':', authority);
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
