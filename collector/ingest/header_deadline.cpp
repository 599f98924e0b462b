/*
 * A watchdog thread lists the process's own descriptors, picks the connections accepted on the
 * server's port and matches them by peer address and port with the records that entered() and
 * answered() keep. Each record holds the start of the current wait, and a connection that waits
 * too long outside a handler is shut down. The records are shared with the server's threads under
 * one mutex, which is not held while the descriptors are listed.
 */
#include "collector/ingest/header_deadline.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "collector/ingest/request_log.h"

namespace userstat_collector {
namespace {

// A space separates the parts because IPv6 addresses contain colons. Callers of entered() and
// answered() must give the address as inet_ntop writes it, or their key will not meet the one from
// the scan.
std::string key_of(const std::string& address, int port) { return address + " " + std::to_string(port); }

// The peer of a TCP connection accepted on `port`, or false for any other
// descriptor.
bool peer_of(int fd, int port, std::string& address, int& peer_port) {
    // sockaddr_storage has room for either family; ss_family tells which view of it is valid.
    sockaddr_storage local{}, peer{};
    socklen_t size = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return false;
    int local_port = 0;
    if (local.ss_family == AF_INET)
        local_port = ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
    else if (local.ss_family == AF_INET6)
        local_port = ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    else
        return false;
    if (local_port != port) return false;
    size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
        return false;  // the listening socket
    char text[INET6_ADDRSTRLEN] = "";
    if (peer.ss_family == AF_INET) {
        auto& in = reinterpret_cast<sockaddr_in&>(peer);
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        peer_port = ntohs(in.sin_port);
    } else {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        peer_port = ntohs(in6.sin6_port);
    }
    address = text;
    return true;
}

}  // namespace

// The thread is the last member, so the mutex, the flag and the map exist before watch() uses
// them.
header_deadline::header_deadline(int listen_port, std::chrono::milliseconds limit, bool tls)
    : port_(listen_port), limit_(limit), tls_(tls), thread_([this] { watch(); }) {}

header_deadline::~header_deadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    thread_.join();
}

void header_deadline::entered(const std::string& address, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the record if no scan has met the connection yet. Its descriptor is then -1 until
    // the next scan fills it in.
    connections_[key_of(address, port)].in_handler = true;
}

void header_deadline::answered(const std::string& address, int port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = connections_.find(key_of(address, port));
    if (found == connections_.end()) return;
    found->second.in_handler = false;
    found->second.since = std::chrono::steady_clock::now();
}

void header_deadline::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait returns false after 200 ms without a stop, which starts a scan, and true as soon as
    // stopping_ is set. A late connection is therefore cut at the first scan after its limit, not
    // at the exact moment.
    while (!stop_signal_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; })) {
        // scan() takes the same mutex, so holding it here would deadlock.
        lock.unlock();
        scan();
        lock.lock();
    }
}

void header_deadline::scan() {
    std::vector<std::pair<int, std::string>> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            // Skips "." and "..". The descriptor opendir itself uses is listed as well, but it is
            // no socket and peer_of refuses it.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            int fd = std::atoi(entry->d_name);
            std::string address;
            int peer_port = 0;
            if (peer_of(fd, port_, address, peer_port)) open.emplace_back(fd, key_of(address, peer_port));
        }
        closedir(fds);
    }
    static const char late[] =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: "
        "23\r\n\r\n"
        "request took too long\r\n";
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& entry : connections_) entry.second.seen = false;
    for (const auto& [fd, key] : open) {
        auto [place, is_new] = connections_.try_emplace(key);
        connection& c = place->second;
        // The same peer on another descriptor is taken as a new connection and its clock restarts,
        // unless a handler already has it. The clock of a new one starts when a scan first sees
        // it, not when it was accepted.
        if (is_new || c.fd != fd) {
            c.fd = fd;
            if (is_new || !c.in_handler) c.since = now;
        }
        c.seen = true;
        if (c.cut || c.in_handler || now - c.since < limit_) continue;
        // Still reading what comes before the handler: the worker that
        // reads it sees the end of the stream and closes the connection.
        if (!tls_) send(fd, late, sizeof late - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Shut down but not closed: the descriptor still belongs to the worker, and closing it
        // here would free its number for reuse under that worker. The cut flag keeps later scans
        // from answering and logging again.
        shutdown(fd, SHUT_RDWR);
        c.cut = true;
        log_line(log_level::info, printable(key.substr(0, key.find(' '))) + ":" +
                                      key.substr(key.find(' ') + 1) + " - - 408 0 not-stored");
    }
    // Records whose connection the listing did not find are dropped, so the map does not grow with
    // every client that ever connected.
    for (auto entry = connections_.begin(); entry != connections_.end();)
        entry = entry->second.seen ? std::next(entry) : connections_.erase(entry);
}

}  // namespace userstat_collector
