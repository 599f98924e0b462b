// The single host state of this process.
#include "host/run/session.h"

namespace userstat_host {

host_state& state() {
    static host_state the_state;
    return the_state;
}

}  // namespace userstat_host
