// The host's side of the session handle and the state its services share.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>

// The plug-in sees only the declaration; the host keeps the variables here.
struct session_t {
    std::map<std::string, std::string> variables;
};

namespace userstat_host {

struct host_state {
    session_t session;                // its address is the handle passed to send_user_stat
    std::FILE* log = stderr;          // where print_log and error write
    std::optional<std::string> arch;  // --arch; else uname's machine
};

// The one state of this process; the services are free functions without a
// context argument, so they find it here.
host_state& state();

}  // namespace userstat_host
