// The Host check and the token rule of the dashboard.
#include "collector/dashboard/access_rule.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace userstat_collector {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "[::1]" and "::1" name the same address; listen options and Host headers
// differ in whether they bracket it.
std::string without_brackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// The name part of a Host header: "name", "name:port", "[v6]" or "[v6]:port".
std::string host_name_of(const std::string& header) {
    if (!header.empty() && header.front() == '[') {
        auto end = header.find(']');
        // An unclosed bracket gives an empty name, as an unbracketed IPv6 address does below, and
        // host_header_allowed refuses an empty name.
        if (end == std::string::npos) return {};
        return header.substr(1, end - 1);
    }
    auto colon = header.find(':');
    if (colon != std::string::npos && header.find(':', colon + 1) != std::string::npos)
        return {};  // an unbracketed IPv6 address is not a valid Host
    return header.substr(0, colon);
}

// Addresses that mean "every interface": a browser never sends them as Host.
bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::" || host.empty(); }

// Any byte a cookie value may not hold: controls, blank, quote, comma,
// semicolon, backslash, and everything beyond ASCII.
bool cookie_safe(const std::string& text) {
    // True when none of those bytes occurs. Empty text passes too, so read_token_file turns an
    // empty token away beforehand.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
    });
}

// Percent-encodes all but the unreserved characters (and '/' in a path).
std::string address_encoded(const std::string& text, bool path) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (path && c == '/')) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator. "&" becomes "%26", so it
            // cannot end a query value early.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

bool is_loopback_address(const std::string& host) {
    std::string name = lower(without_brackets(host));
    if (name == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool host_header_allowed(const std::string& host_header, const dashboard_settings& settings) {
    std::string name = lower(host_name_of(host_header));
    // Refused before the comparisons, so that an empty entry in allowed_hosts cannot let a
    // malformed header through.
    if (name.empty()) return false;
    std::string own = lower(without_brackets(settings.listen_host));
    if (!is_wildcard(own) && name == own) return true;
    if (is_loopback_address(own) && name == "localhost") return true;
    return std::any_of(
        settings.allowed_hosts.begin(), settings.allowed_hosts.end(),
        [&name](const std::string& allowed) { return lower(without_brackets(allowed)) == name; });
}

bool token_matches(const std::string& given, const std::string& expected) {
    // Digests of equal length, so that neither the lengths nor the first
    // differing byte show in the time taken.
    unsigned char given_digest[SHA256_DIGEST_LENGTH];
    unsigned char expected_digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), given_digest);
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), expected_digest);
    // An empty expected token matches nothing, not even an empty given one.
    return CRYPTO_memcmp(given_digest, expected_digest, SHA256_DIGEST_LENGTH) == 0 && !expected.empty();
}

std::string token_cookie(const std::string& token, bool https) {
    // The token goes in unescaped, which relies on the byte check in read_token_file. HttpOnly
    // hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending it with
    // requests that other sites start. Secure depends on `https` because browsers may withhold
    // such a cookie over plain http.
    std::string cookie = std::string(token_cookie_name) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
    if (https) cookie += "; Secure";
    return cookie;
}

// Takes the first cookie whose name matches exactly, case included, and splits at the first equals
// sign: in "a=1; b=x=y" the name b gives "x=y". Pieces without an equals sign are passed over.
std::optional<std::string> cookie_value(const std::string& cookie_header, const std::string& name) {
    size_t start = 0;
    while (start < cookie_header.size()) {
        size_t end = cookie_header.find(';', start);
        if (end == std::string::npos) end = cookie_header.size();
        std::string pair = cookie_header.substr(start, end - start);
        size_t first = pair.find_first_not_of(' ');
        if (first != std::string::npos) {
            pair.erase(0, first);
            size_t equals = pair.find('=');
            if (equals != std::string::npos && pair.compare(0, equals, name) == 0 && equals == name.size())
                return pair.substr(equals + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

// nullopt means that the header is not a bearer one, an empty string that blanks but no token
// followed the scheme. "Bearer" alone gives nullopt, "Bearer " an empty string, and "bearer  abc "
// gives "abc".
std::optional<std::string> bearer_token(const std::string& authorization_header) {
    const std::string scheme = "bearer";
    const char* blanks = " \t";
    if (authorization_header.size() <= scheme.size() ||
        lower(authorization_header.substr(0, scheme.size())) != scheme ||
        std::string(blanks).find(authorization_header[scheme.size()]) == std::string::npos)
        return std::nullopt;
    std::size_t first = authorization_header.find_first_not_of(blanks, scheme.size());
    if (first == std::string::npos) return std::string();
    std::size_t last = authorization_header.find_last_not_of(blanks);
    return authorization_header.substr(first, last - first + 1);
}

outcome<std::string> read_token_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure{"cannot read the dashboard token file " + path};
    std::string line;
    // Later lines are ignored. A carriage return before the line's end stays in `line` and goes
    // with the trimming below.
    std::getline(file, line);
    const char* blanks = " \t\r\n";
    size_t first = line.find_first_not_of(blanks);
    size_t last = line.find_last_not_of(blanks);
    std::string token = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    // The messages from here on give the path and at most the token's length, which keeps the
    // token itself out of wherever they are shown.
    if (token.empty())
        return failure{"the dashboard token file " + path + " holds no token on its first line"};
    if (token.size() < minimum_token_length)
        return failure{"the dashboard token in " + path + " has " + std::to_string(token.size()) +
                       " characters; it needs at least " + std::to_string(minimum_token_length) +
                       " (openssl rand -hex 32 makes one of 64)"};
    if (!cookie_safe(token))
        return failure{
            "the dashboard token in " + path +
            " holds a blank, quote, comma, semicolon, backslash or non-ASCII byte, which a cookie cannot "
            "carry"
            " (openssl rand -hex 32 makes a good one)"};
    return token;
}

std::string address_without(const std::string& path, const std::multimap<std::string, std::string>& params,
                            const std::string& dropped) {
    std::string query;
    // All parameters named `dropped` go, and the rest come out sorted by name, as the multimap
    // holds them: /report with day=1 and key=x, dropping key, gives /report?day=1.
    for (const auto& [name, value] : params) {
        if (name == dropped) continue;
        query +=
            (query.empty() ? "?" : "&") + address_encoded(name, false) + "=" + address_encoded(value, false);
    }
    return address_encoded(path, true) + query;
}

token_failure_budget::token_failure_budget(clock::time_point now)
    : second_started_(now), interval_started_(now) {}

std::string token_failure_budget::key_of(const std::string& address) const {
    // Once the map is full, addresses not yet in it share the empty key and so a single budget,
    // which limits the map to one entry beyond tracked_addresses. The caller must hold mutex_.
    if (failures_.size() >= tracked_addresses && failures_.count(address) == 0) return {};
    return address;
}

void token_failure_budget::start_second_if_over(clock::time_point now) {
    // The window is fixed, not sliding: the first call a second or more after its start clears the
    // counts of all addresses and begins the next. Callers already hold mutex_, and locking it
    // here again would deadlock.
    if (now - second_started_ < std::chrono::seconds(1)) return;
    failures_.clear();
    second_started_ = now;
}

bool token_failure_budget::exhausted(const std::string& address, clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_second_if_over(now);
    // find adds no entry for an address without failures; the counts rise in failed. A true answer
    // raises refused_, so asking twice about one request would count it twice in the summary.
    auto found = failures_.find(key_of(address));
    bool over = found != failures_.end() && found->second >= failures_per_second;
    if (over) ++refused_;
    return over;
}

void token_failure_budget::failed(const std::string& address, clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    start_second_if_over(now);
    ++failures_[key_of(address)];
}

std::optional<std::string> token_failure_budget::due_summary(clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (now - interval_started_ < summary_interval) return std::nullopt;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - interval_started_).count();
    // The interval restarts even when nothing was refused, so the seconds in a later line do not
    // include quiet intervals that ended before it.
    interval_started_ = now;
    if (refused_ == 0) return std::nullopt;
    std::string line = "dashboard: " + std::to_string(refused_) + " requests answered 429 in the last " +
                       std::to_string(seconds) + " s, from addresses that gave more than " +
                       std::to_string(failures_per_second) + " wrong tokens a second";
    refused_ = 0;
    return line;
}

}  // namespace userstat_collector
