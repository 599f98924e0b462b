#include "tests/servers/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int bind_loopback(int type, int port) {
    const int fd = socket(AF_INET, type, 0);
    const int on = 1;
    const sockaddr_in address = loopback(port);
    // SO_REUSEADDR must precede bind; it lets a port be bound again while old connections linger
    // in TIME_WAIT.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        // Taken before the close, which may change errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        throw std::runtime_error("listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
    }
    return fd;
}

int serve_forked(int socket, const std::function<void(int socket)>& serve, unsigned lifetime) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        // SOCKET belongs to this function from the call on, so it is closed even when the fork
        // fails.
        close(socket);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended before the prctl sends no signal any more; the changed parent id
        // reveals it.
        if (getppid() != parent) _exit(0);
        if (lifetime > 0) alarm(lifetime);
        serve(socket);
        _exit(0);
    }
    // An open copy here would keep the port taken after the child has ended.
    close(socket);
    return child;
}

void serve_on_loopback(int port, const std::function<void(int connection)>& serve) {
    serve_forked(bind_loopback(SOCK_STREAM, port), [&serve](int server) {
        while (true) {
            const int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            serve(connection);
            close(connection);
        }
    });
}

int connect_to_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}
