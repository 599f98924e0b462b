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
// line goes to standard output, flushed. The server runs until this process
// is ended.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/servers/http_servers.h"
#include "tests/servers/name_servers.h"

namespace {

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void print_request(const http_request& request) {
    print_line(request.method() + " " + request.target() + " " + std::to_string(request.body.size()));
}

void start(int port, const std::string& mode, int status, const std::string& retry_after) {
    constexpr unsigned until_ended = 0;
    if (mode == "dns-silent") {
        serve_names(
            port, name_answer::none, [](const std::string& q) { print_line("QUERY " + q); }, until_ended);
    } else if (mode == "silent") {
        answer_never(
            port, [] {}, print_request, until_ended);
    } else if (mode == "trickle") {
        trickle_answer(port, print_request, until_ended);
    } else {
        std::string headers;
        if (status >= 300 && status < 400) headers += "Location: /redirected\r\n";
        if (!retry_after.empty()) headers += "Retry-After: " + retry_after + "\r\n";
        const std::string answer = http_answer(status, "Answer", headers);
        const std::string redirected = http_answer(200, "Answer");
        answer_every_request(
            port,
            [answer, redirected](const http_request& request) {
                return request.target() == "/redirected" ? redirected : answer;
            },
            print_request, until_ended);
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
    const bool named_mode = mode == "dns-silent" || mode == "silent" || mode == "trickle";
    const int status = named_mode ? 0 : std::atoi(argv[2]);
    if (port <= 0 || port > 65535 || (!named_mode && (status < 100 || status > 999))) {
        std::fprintf(stderr, "answer_server: bad port or answer\n");
        return 2;
    }
    try {
        start(port, mode, status, argc == 4 ? argv[3] : "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "answer_server: %s\n", e.what());
        return 1;
    }
    print_line("listening");
    // The server ends with this process, which waits for it.
    while (wait(nullptr) > 0) {
    }
    return 0;
}
