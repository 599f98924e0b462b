// The loopback servers: a listening socket made in the caller, so that it is
// ready before the host starts, served by a child that dies with its parent.
#include "tests/integration/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Listens on 127.0.0.1:port and runs serve(listening socket) in a child
// process that a SIGKILL ends when its parent, the host, ends.
void serve_in_child(int port, const std::function<void(int)>& serve) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    if (server < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 32) != 0)
        throw std::runtime_error(std::string("bind/listen: ") + std::strerror(errno));
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        alarm(600);  // never outlives a stuck test either
        serve(server);
        _exit(0);
    }
    close(server);
}

void note(const std::string& file, const std::string& line) {
    if (FILE* out = std::fopen(file.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), out);
        std::fclose(out);
    }
}

void send_all(int connection, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The value of a header in the request head, matched without regard to case;
// empty when it is absent.
std::string header(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() - at > name.size() &&
            strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 && head[at + name.size()] == ':') {
            size_t value = head.find_first_not_of(' ', at + name.size() + 1);
            size_t end = head.find("\r\n", at);
            if (value == std::string::npos || value > end) return "";
            return head.substr(value, end - value);
        }
    }
    return "";
}

// Reads one request (head and body) from the connection; false when the
// peer closed it before the head was complete.
bool read_request(int connection, std::string& method, std::string& user_agent,
                  std::string* authorization = nullptr) {
    std::string data;
    char chunk[4096];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = data.substr(0, head_end + 2);
    method = head.substr(0, head.find(' '));
    user_agent = header(head, "User-Agent");
    if (authorization) *authorization = header(head, "Authorization");
    const std::string length_text = header(head, "Content-Length");
    const size_t length = length_text.empty() ? 0 : std::stoul(length_text);
    if (strcasecmp(header(head, "Expect").c_str(), "100-continue") == 0)
        send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    size_t body = data.size() - (head_end + 4);
    while (body < length) {
        ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        body += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void listen_silently(int port, const std::string& accepted_file) {
    serve_in_child(port, [accepted_file](int server) {
        std::vector<int> open_connections;
        while (true) {
            int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            open_connections.push_back(connection);
            note(accepted_file, "accepted");
        }
    });
}

void answer_with_status(int port, int status, const std::string& requests_file,
                        const std::string& extra_headers) {
    serve_in_child(port, [status, requests_file, extra_headers](int server) {
        const std::string body = "status " + std::to_string(status) + "\n";
        const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                   " Refused By Test\r\nContent-Type: text/plain\r\n" + extra_headers +
                                   "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        while (true) {
            int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            std::string method, user_agent;
            if (read_request(connection, method, user_agent)) {
                note(requests_file, method + " " + user_agent);
                send_all(connection, answer);
            }
            close(connection);
        }
    });
}

void trickle_answer(int port, const std::string& requests_file) {
    serve_in_child(port, [requests_file](int server) {
        while (true) {
            int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            // One connection at a time is enough: each tool makes its
            // attempts one after the other.
            std::string method, user_agent;
            if (read_request(connection, method, user_agent)) {
                note(requests_file, method + " " + user_agent);
                send_all(connection, "HTTP/1.1 200 OK\r\n");
                for (int line = 0; send(connection, "X-Wait: 1\r\n", 11, MSG_NOSIGNAL) == 11; ++line)
                    sleep(2);
            }
            close(connection);
        }
    });
}

void close_after_reading(int port, const std::string& requests_file) {
    serve_in_child(port, [requests_file](int server) {
        while (true) {
            int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            std::string method, user_agent;
            if (read_request(connection, method, user_agent)) note(requests_file, method + " " + user_agent);
            close(connection);
        }
    });
}

void answer_noting_credentials(int port, const std::string& requests_file, unsigned answer_after_seconds,
                               const std::string& location) {
    serve_in_child(port, [requests_file, answer_after_seconds, location](int server) {
        const std::string answer =
            location.empty() ? "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nok\n"
                             : "HTTP/1.1 307 Moved\r\nLocation: " + location +
                                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        while (true) {
            int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            std::string method, user_agent, authorization;
            if (read_request(connection, method, user_agent, &authorization)) {
                note(requests_file, method + " " + user_agent.substr(0, user_agent.find('/')) + " " +
                                        (authorization.empty() ? "-" : authorization));
                sleep(answer_after_seconds);
                send_all(connection, answer);
            }
            close(connection);
        }
    });
}
