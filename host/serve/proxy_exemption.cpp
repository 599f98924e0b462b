// Putting 127.0.0.1 on the no-proxy lists for the time of the call.
#include "host/serve/proxy_exemption.h"

#include <cstdlib>

namespace userstat_host {
namespace {

// Tools differ in which spelling they read, and each may be set alone.
constexpr const char* no_proxy_names[] = {"no_proxy", "NO_PROXY"};

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string with_loopback_exempt(const std::optional<std::string>& list) {
    if (!list || list->empty()) return "127.0.0.1";
    // curl takes "*" only as the whole list; anything added would end it.
    if (*list == "*") return *list;
    return *list + ",127.0.0.1";
}

loopback_proxy_exemption::loopback_proxy_exemption() {
    for (const char* name : no_proxy_names) before_.emplace_back(name, environment_value(name));
    // A spelling that was unset starts from the other one's list: curl
    // prefers no_proxy, so setting it to loopback alone would hide the
    // hosts a NO_PROXY of the user's exempts.
    for (size_t i = 0; i < before_.size(); ++i) {
        const std::optional<std::string>& own = before_[i].second;
        const std::optional<std::string>& other = before_[1 - i].second;
        setenv(before_[i].first, with_loopback_exempt(own ? own : other).c_str(), 1);
    }
}

loopback_proxy_exemption::~loopback_proxy_exemption() {
    for (const auto& [name, value] : before_) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
}

}  // namespace userstat_host
