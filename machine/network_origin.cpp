// Whether the machine lies inside the publisher's corporate network, judged
// from the machine's own official host name and from whether the name service
// answers for a host that only the corporate network knows.
#include "machine/network_origin.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace {

// Both are fixed when the plug-in is built.
const std::string corporate_domain_fragment = USERSTAT_CORPORATE_DOMAIN_FRAGMENT;
const char* const intranet_host = USERSTAT_INTRANET_HOST;

const char* const origin_internal = "internal";
const char* const origin_external = "external";
const char* const origin_unknown = "none";  // only when the host name cannot be read

constexpr size_t host_name_limit = 254;

// The answer's names and addresses are stored in a buffer of the lookup's own,
// which grows while the C library says it is too small. The limit only keeps
// a name service that keeps asking for more from holding the call.
constexpr size_t first_answer_room = 1024;
constexpr size_t answer_room_limit = 1 << 20;

struct name_answer {
    bool answered = false;
    std::optional<std::string> official_name;  // nullopt when the answer has none
};

// Looks the name up in storage of this call's own: gethostbyname's shared
// storage would be rewritten by any other thread of the installer that looks
// a name up meanwhile, and would rewrite what that thread is reading.
name_answer look_up(const char* name) {
    name_answer answer;
    std::vector<char> room(first_answer_room);
    while (true) {
        hostent entry;
        hostent* found = nullptr;
        int lookup_error = 0;
        const int status = gethostbyname_r(name, &entry, room.data(), room.size(), &found, &lookup_error);
        if (status == ERANGE && room.size() < answer_room_limit) {
            room.resize(room.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr) return answer;
        answer.answered = true;
        if (found->h_name != nullptr) answer.official_name = found->h_name;
        return answer;
    }
}

}  // namespace

std::string GetSource() {
    std::string result = origin_unknown;

    // One byte more than the limit, so the name is terminated even if a C
    // library truncates it without saying so.
    char host_name[host_name_limit + 1] = {};
    if (gethostname(host_name, host_name_limit) != 0) return result;

    if (const name_answer own = look_up(host_name); own.official_name) {
        const std::string& official_name = *own.official_name;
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

    return look_up(intranet_host).answered ? origin_internal : origin_external;
}
