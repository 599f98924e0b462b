#include "tests/collector/hostile_crowd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

int connect_from(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

}  // namespace

void raise_own_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

hostile_crowd::hostile_crowd(int port, int count, std::string opening, std::string trickle,
                             std::chrono::milliseconds pause, const char* source)
    : opening_(std::move(opening)), trickle_(std::move(trickle)), pause_(pause) {
    for (int i = 0; i < count; ++i) {
        client c;
        c.fd = connect_from(source, port);
        if (c.fd < 0) continue;
        pump(c);
        clients_.push_back(std::move(c));
    }
    connected_ = static_cast<int>(clients_.size());
    thread_ = std::thread([this] { drive(); });
}

hostile_crowd::~hostile_crowd() {
    stopping_ = true;
    thread_.join();
    for (auto& c : clients_) close(c.fd);
}

// Sends what the opening still holds, or one more trickled byte, and reads
// what the server answered.
void hostile_crowd::pump(client& c) {
    if (c.closed) return;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            if (c.answer.size() < 4096) c.answer.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) c.closed = true;
        break;
    }
    if (c.closed) return;
    std::size_t whole = opening_.size() + trickle_.size();
    if (c.sent < opening_.size()) {
        while (c.sent < opening_.size()) {
            ssize_t n =
                send(c.fd, opening_.data() + c.sent, opening_.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) c.closed = true;
                break;
            }
            c.sent += static_cast<std::size_t>(n);
        }
    } else if (c.sent < whole) {
        if (send(c.fd, trickle_.data() + (c.sent - opening_.size()), 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++c.sent;
    }
}

void hostile_crowd::drive() {
    while (!stopping_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& c : clients_) pump(c);
        }
        auto until = std::chrono::steady_clock::now() + pause_;
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool hostile_crowd::wait_closed(int count, std::chrono::seconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (closed() >= count) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int hostile_crowd::closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& c : clients_) n += c.closed ? 1 : 0;
    return n;
}

std::vector<std::string> hostile_crowd::answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> all;
    for (const auto& c : clients_) all.push_back(c.answer);
    return all;
}
