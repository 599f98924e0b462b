// Keeping the receiver's posts off any proxy: while the plug-in runs against
// the loopback receiver, 127.0.0.1 is on no_proxy and NO_PROXY, so that a
// proxy set for the machine cannot divert curl or wget away from it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace userstat_host {

// A no_proxy list with 127.0.0.1 appended: "127.0.0.1" for an empty or
// missing list, "LIST,127.0.0.1" otherwise; "*" (every host) stays as it is.
std::string with_loopback_exempt(const std::optional<std::string>& list);

// Sets no_proxy and NO_PROXY for its lifetime (a spelling that is unset
// starts from the other's list), then puts back what was there (or unsets
// them).
class loopback_proxy_exemption {
  public:
    loopback_proxy_exemption();
    ~loopback_proxy_exemption();
    loopback_proxy_exemption(const loopback_proxy_exemption&) = delete;
    loopback_proxy_exemption& operator=(const loopback_proxy_exemption&) = delete;

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> before_;
};

}  // namespace userstat_host
