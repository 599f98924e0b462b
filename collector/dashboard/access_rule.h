// Who may see the dashboard: the Host check against DNS rebinding and the
// token, kept in a cookie once given.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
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

// The token of an "Authorization: Bearer TOKEN" header, as a scraper sends
// it (the scheme's name in any case); nothing for another scheme or none.
std::optional<std::string> bearer_token(const std::string& authorization_header);

// Fewer characters than `openssl rand -hex 16` gives could be guessed, even
// at the rate that the failure budget leaves.
inline constexpr std::size_t minimum_token_length = 32;

// The token in a --dashboard-token-file: its first line without the line end
// and surrounding blanks. Fails when there is none, when it is shorter than
// minimum_token_length, or when it holds a character a cookie cannot carry.
outcome<std::string> read_token_file(const std::string& path);

// The address to send a browser on to: the path and the decoded query
// parameters without `dropped`, encoded again. Built from the decoded
// parameters, so that "%74oken", which the server reads as "token", goes
// too.
std::string address_without(const std::string& path, const std::multimap<std::string, std::string>& params,
                            const std::string& dropped);

// Wrong tokens slowed without a sleeping thread: each client address may
// give a few a second; beyond that, its requests are answered 429 at once,
// without a token being looked at, until the second is over. The refusals
// are not logged one by one but counted into one line per interval.
class token_failure_budget {
  public:
    using clock = std::chrono::steady_clock;
    static constexpr int failures_per_second = 10;
    // Addresses beyond this many in one second share one allowance, so that
    // the table stays small whatever the number of clients.
    static constexpr std::size_t tracked_addresses = 4096;
    static constexpr std::chrono::seconds summary_interval{10};

    explicit token_failure_budget(clock::time_point now = clock::now());

    // Whether `address` has used up this second's wrong tokens: answer 429.
    bool exhausted(const std::string& address, clock::time_point now = clock::now());
    void failed(const std::string& address, clock::time_point now = clock::now());
    // Once an interval in which requests were refused is over, the one line
    // that counts them; nothing otherwise.
    std::optional<std::string> due_summary(clock::time_point now = clock::now());

  private:
    std::string key_of(const std::string& address) const;
    void start_second_if_over(clock::time_point now);

    std::mutex mutex_;
    clock::time_point second_started_;
    std::map<std::string, int> failures_;
    clock::time_point interval_started_;
    std::size_t refused_ = 0;
};

}  // namespace userstat_collector
