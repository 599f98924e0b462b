// Who may see the dashboard: the Host check against DNS rebinding and the
// token, kept in a cookie once given.
#pragma once

#include <optional>
#include <string>

#include "collector/dashboard/dashboard.h"

namespace userstat_collector {

inline constexpr const char* token_cookie_name = "userstat_dashboard";

// 127.0.0.0/8, ::1 and localhost: addresses that only this machine reaches.
bool is_loopback_address(const std::string& host);

// Whether a request's Host header names the dashboard: its listen address,
// localhost when that address is loopback, or one of the configured names.
// The port is not compared: a rebinding page has its own name, whatever port
// it uses, and a reverse proxy may forward another port.
bool host_header_allowed(const std::string& host_header, const dashboard_settings& settings);

// Compares in time that depends on neither text, so that answers do not tell
// how much of a guess was right.
bool token_matches(const std::string& given, const std::string& expected);

// The Set-Cookie value that keeps the token for this browser's session.
std::string token_cookie(const std::string& token, bool https);

// The value of one cookie in a Cookie header, if it is there.
std::optional<std::string> cookie_value(const std::string& cookie_header, const std::string& name);

// The token in a --dashboard-token-file: its first line without the line end
// and surrounding blanks. Empty with `why` set when there is none, or when it
// holds a character a cookie cannot carry.
std::string read_token_file(const std::string& path, std::string& why);

}  // namespace userstat_collector
