#include "tests/servers/http_exchange.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

ssize_t receive(int connection, char* chunk, size_t size) {
    ssize_t n;
    do {
        n = recv(connection, chunk, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

std::string read_request_head(int connection) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = receive(connection, chunk, sizeof chunk);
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
        const ssize_t n = receive(connection, chunk, sizeof chunk);
        if (n <= 0) break;
        body.append(chunk, static_cast<size_t>(n));
    }
    return body;
}

std::string http_request::target() const {
    const size_t start = head.find(' ') + 1;
    return head.substr(start, head.find_first_of(" \r", start) - start);
}

bool read_request(int connection, http_request& request) {
    timeval limit{2, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string data = read_request_head(connection);
    if (data.empty()) return false;
    const size_t head_end = data.find("\r\n\r\n") + 4;
    request.head = data.substr(0, head_end);
    if (strcasecmp(header_value(request.head, "Expect").c_str(), "100-continue") == 0)
        send_all(connection, "HTTP/1.1 100 Continue\r\n\r\n");
    request.body = read_request_body(connection, data);
    return true;
}

bool send_all(int fd, const std::string& data) {
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void append_line(const std::string& file, const std::string& line) {
    if (std::FILE* out = std::fopen(file.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), out);
        std::fclose(out);
    }
}

std::vector<std::string> recorded_lines(const std::string& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
