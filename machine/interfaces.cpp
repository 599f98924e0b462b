// The hardware address of the first of eth0 to eth9 that has an IPv4 address,
// found with the interface requests of an IPv4 socket.
#include "machine/interfaces.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "userstat/host.h"

namespace {

// Only these names are probed, in this order; the system's own interface list
// is never consulted, so the choice does not depend on how it orders them.
const char* const interface_names[] = {
    "eth0", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7", "eth8", "eth9", nullptr,
};

// The one owner of the scan's socket: it is closed on whichever path leaves
// the scan, an allocation failure included.
struct socket_owner {
    int fd;
    explicit socket_owner(int descriptor) : fd(descriptor) {}
    socket_owner(const socket_owner&) = delete;
    socket_owner& operator=(const socket_owner&) = delete;
    ~socket_owner() {
        if (fd != -1) close(fd);
    }
};

// The name field holds the name and zero bytes behind it; its last byte stays
// zero so the kernel always reads a terminated name.
void set_request_name(struct ifreq& request, const char* name) {
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_name[IFNAMSIZ - 1] = '\0';
}

// The first working name, or null when none of them has an IPv4 address. The
// request keeps the working name for the requests that follow.
const char* find_working_interface(int fd, struct ifreq& request) {
    for (const char* const* name = interface_names; *name != nullptr; ++name) {
        set_request_name(request, *name);
        // Only whether the interface answers counts; its address is not used.
        if (ioctl(fd, SIOCGIFADDR, &request) == -1) {
            print_log("getMACaddresses: ioctl(SIOCGIFADDR): %s didn't work!", *name);
            continue;
        }
        print_log("getMACaddresses: %s works!", *name);
        return *name;
    }
    return nullptr;
}

// Six bytes as upper-case hexadecimal pairs joined by colons.
std::string mac_text(const struct ifreq& request) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[32] = {};
    size_t used = 0;
    for (int i = 0; i < 6 && used < sizeof text - 1; ++i) {
        int wrote = std::snprintf(text + used, sizeof text - used, i == 0 ? "%02X" : ":%02X", bytes[i]);
        if (wrote < 0) break;
        used += static_cast<size_t>(wrote);
    }
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

std::vector<std::string> getMACaddresses() {
    std::vector<std::string> result;

    // Close-on-exec, so that a program another thread of the installer starts
    // meanwhile does not inherit the socket.
    socket_owner sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd == -1) {
        print_log("getMACaddresses: socket() error");
        return result;
    }

    struct ifreq request;
    std::memset(&request, 0, sizeof request);
    request.ifr_addr.sa_family = AF_INET;

    if (find_working_interface(sock.fd, request) == nullptr) {
        result.push_back(fallback_mac_text);
        return result;
    }
    // The netmask is not used; a working interface must still answer for it.
    if (ioctl(sock.fd, SIOCGIFNETMASK, &request) == -1) {
        print_log("getMACaddresses: ioctl(SIOCGIFNETMASK) error");
        return result;
    }
    if (ioctl(sock.fd, SIOCGIFHWADDR, &request) == -1) {
        print_log("getMACaddresses: ioctl(SIOCGIFHWADDR) error");
        return result;
    }
    result.push_back(mac_text(request));
    return result;
}
