// Small HTTP servers on loopback for the integration tests.
#include "tests/integration/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

void serve_on_loopback(int port, const std::function<void(int connection)>& serve) {
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (server < 0 || bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 16) != 0)
        throw std::runtime_error("listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        alarm(600);  // never outlives a stuck test either
        while (true) {
            const int connection = accept(server, nullptr, nullptr);
            if (connection < 0) continue;
            serve(connection);
            close(connection);
        }
    }
    close(server);
}

std::string read_request_head(int connection) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) return "";
        head.append(chunk, static_cast<size_t>(n));
    }
    return head;
}

std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

std::string header_value(const std::string& head, const std::string& name) {
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    const std::string lower_head = lower(head.substr(0, head.find("\r\n\r\n") + 2));
    const size_t at = lower_head.find("\r\n" + lower(name) + ":");
    if (at == std::string::npos) return "";
    const size_t start = head.find_first_not_of(" \t", at + 3 + name.size());
    const size_t end = head.find("\r\n", at + 2);
    if (start == std::string::npos || start >= end) return "";
    return head.substr(start, head.find_last_not_of(" \t", end - 1) + 1 - start);
}

std::string read_request_body(int connection, const std::string& head) {
    const size_t head_end = head.find("\r\n\r\n") + 4;
    const std::string length_text = header_value(head, "Content-Length");
    const size_t length = length_text.empty() ? 0 : std::strtoul(length_text.c_str(), nullptr, 10);
    std::string body = head.substr(head_end);
    char chunk[4096];
    while (body.size() < length) {
        const ssize_t n = recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        body.append(chunk, static_cast<size_t>(n));
    }
    return body;
}

bool send_all(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

int connect_to_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

void append_line(const std::string& file, const std::string& line) {
    if (std::FILE* out = std::fopen(file.c_str(), "a")) {
        std::fprintf(out, "%s\n", line.c_str());
        std::fclose(out);
    }
}

std::vector<std::string> recorded_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
