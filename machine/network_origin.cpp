// Whether the machine lies inside the publisher's corporate network, judged
// from the machine's own official host name and from whether the name service
// answers for a host that only the corporate network knows.
#include "machine/network_origin.h"

#include <netdb.h>
#include <unistd.h>

namespace {

// Both are fixed when the plug-in is built.
const std::string corporate_domain_fragment = USERSTAT_CORPORATE_DOMAIN_FRAGMENT;
const char* const intranet_host = USERSTAT_INTRANET_HOST;

const char* const origin_internal = "internal";
const char* const origin_external = "external";
const char* const origin_unknown = "none";  // only when the host name cannot be read

constexpr size_t host_name_limit = 254;

}  // namespace

std::string GetSource() {
    std::string result = origin_unknown;

    // One byte more than the limit, so the name is terminated even if a C
    // library truncates it without saying so.
    char host_name[host_name_limit + 1] = {};
    if (gethostname(host_name, host_name_limit) != 0) return result;

    if (const hostent* own = gethostbyname(host_name); own != nullptr && own->h_name != nullptr) {
        // Copied, because the next lookup may reuse the C library's storage.
        const std::string official_name = own->h_name;
        const size_t first_dot = official_name.find('.');
        if (first_dot != std::string::npos) {
            // Only the domain part counts: a first label that happens to
            // spell the fragment says nothing about the network.
            const bool in_corporate_domain =
                official_name.find(corporate_domain_fragment, first_dot + 1) != std::string::npos;
            result = in_corporate_domain ? origin_internal : origin_external;
        }
    }
    if (result == origin_internal) return result;

    return gethostbyname(intranet_host) != nullptr ? origin_internal : origin_external;
}
