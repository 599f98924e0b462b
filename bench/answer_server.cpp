// The loopback servers of bench/call_cost.sh: a statistics server that gives
// every request the same answer, or never answers, and a name server that
// never answers. Each writes one line per request it reads, so that the
// script can count what each outcome sends.
//
//   answer_server PORT STATUS [RETRY_AFTER]
//       answers every request with STATUS (200, 404, 500, 302, ...) and an
//       empty body. A 3xx answer carries "Location: /redirected", and a
//       request for /redirected is answered 200. RETRY_AFTER adds a
//       "Retry-After: RETRY_AFTER" header. Prints "METHOD TARGET BYTES" per
//       request (BYTES: the length of the body).
//   answer_server PORT silent
//       reads each request the same way and keeps the connection open,
//       never answering, as a server that hangs would.
//   answer_server PORT trickle
//       reads each request the same way, then sends a status line of 200
//       and one more header line every 2 s, never ending the head, until
//       the client goes.
//   answer_server PORT dns-silent
//       a UDP name server that reads every query and answers none. Prints
//       "QUERY NAME TYPE" per query.
//
// Listens on 127.0.0.1 only. Prints "listening" once the port is bound; every
// line goes to standard output, flushed.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The request head, then as much of the body as Content-Length announces.
// A client that stops sending ends the read after the socket's timeout.
bool read_request(int connection, std::string& method, std::string& target, size_t& body_bytes) {
    std::string data;
    char chunk[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        data.append(chunk, static_cast<size_t>(got));
        head_end = data.find("\r\n\r\n");
    }
    const std::string head = data.substr(0, head_end);
    const size_t first_blank = head.find(' ');
    const size_t second_blank = head.find(' ', first_blank + 1);
    method = head.substr(0, first_blank);
    target = head.substr(first_blank + 1, second_blank - first_blank - 1);

    const std::string length_header = "\r\ncontent-length:";
    const std::string lower_head = lower_case(head);
    const size_t at = lower_head.find(length_header);
    const size_t length =
        at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + length_header.size(), nullptr, 10);
    size_t have = data.size() - head_end - 4;
    while (have < length) {
        ssize_t got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    body_bytes = have;
    return true;
}

std::string answer_for(int status, const std::string& retry_after) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " Answer\r\nContent-Length: 0\r\n";
    if (status >= 300 && status < 400) answer += "Location: /redirected\r\n";
    if (!retry_after.empty()) answer += "Retry-After: " + retry_after + "\r\n";
    return answer + "Connection: close\r\n\r\n";
}

int bound_socket(int type, int port) {
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    if (type == SOCK_STREAM && listen(fd, 64) != 0) return -1;
    return fd;
}

// The question of a query: its labels joined by dots, and its type number.
std::string question(const unsigned char* packet, size_t size) {
    std::string name;
    size_t at = 12;  // past the fixed header
    while (at < size && packet[at] != 0) {
        const size_t label = packet[at++];
        if (label > 63 || at + label > size) return "(malformed)";
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(packet + at), label);
        at += label;
    }
    if (at + 3 > size) return "(malformed)";
    const unsigned type = (packet[at + 1] << 8) | packet[at + 2];
    return name + " " + (type == 1 ? "A" : type == 28 ? "AAAA" : std::to_string(type));
}

int serve_silent_name_server(int fd) {
    unsigned char packet[1500];
    while (true) {
        const ssize_t got = recv(fd, packet, sizeof packet, 0);
        if (got <= 0) continue;
        std::printf("QUERY %s\n", question(packet, static_cast<size_t>(got)).c_str());
        std::fflush(stdout);
    }
}

// Each connection in a child of its own, so that a client's next try is
// accepted while the last one still trickles.
void trickle(int connection) {
    if (fork() != 0) return;
    const std::string line = "X-Wait: 1\r\n";
    if (send(connection, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL) == 17)
        while (send(connection, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()))
            sleep(2);
    _exit(0);
}

int serve_http(int server, bool silent, bool trickling, const std::string& answer) {
    const std::string redirected_answer = answer_for(200, "");
    // Silent connections stay open until the server ends.
    std::vector<int> held;
    while (true) {
        const int connection = accept(server, nullptr, nullptr);
        if (connection < 0) continue;
        timeval limit{2, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string method, target;
        size_t body_bytes = 0;
        if (read_request(connection, method, target, body_bytes)) {
            std::printf("%s %s %zu\n", method.c_str(), target.c_str(), body_bytes);
            std::fflush(stdout);
        }
        if (silent) {
            held.push_back(connection);
            continue;
        }
        if (trickling) {
            trickle(connection);
            close(connection);
            continue;
        }
        // A client that gave up first gets nothing; that is not an error here.
        const std::string& reply = target == "/redirected" ? redirected_answer : answer;
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr,
                     "usage: answer_server PORT STATUS [RETRY_AFTER] | PORT silent | PORT trickle | PORT "
                     "dns-silent\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string mode = argv[2];
    const bool dns = mode == "dns-silent";
    const bool silent = mode == "silent";
    const bool trickling = mode == "trickle";
    const int status = dns || silent || trickling ? 0 : std::atoi(argv[2]);
    if (port <= 0 || port > 65535 || (!dns && !silent && !trickling && (status < 100 || status > 999))) {
        std::fprintf(stderr, "answer_server: bad port or answer\n");
        return 2;
    }
    const int fd = bound_socket(dns ? SOCK_DGRAM : SOCK_STREAM, port);
    if (fd < 0) {
        std::fprintf(stderr, "answer_server: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    if (dns) return serve_silent_name_server(fd);
    signal(SIGCHLD, SIG_IGN);  // the trickling children are never waited for
    return serve_http(fd, silent, trickling, answer_for(status, argc == 4 ? argv[3] : ""));
}
