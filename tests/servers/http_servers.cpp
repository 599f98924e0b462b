#include "tests/servers/http_servers.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "tests/servers/loopback_server.h"

namespace {

// "METHOD USER-AGENT" into FILE.
request_note note_method_and_agent(const std::string& file) {
    // FILE is captured by value, as the returned function outlives the argument.
    return [file](const http_request& request) {
        append_line(file, request.method() + " " + header_value(request.head, "User-Agent"));
    };
}

}  // namespace

std::string http_answer(int status, const std::string& reason, const std::string& extra_headers,
                        const std::string& body) {
    // Content-Length counts the body alone: "status 503\n" gives 11. EXTRA_HEADERS goes in as
    // given, so without its final CR LF it would run into the Content-Length line.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void answer_every_request(int port, const std::function<std::string(const http_request&)>& answer,
                          const request_note& note, unsigned lifetime) {
    serve_forked(
        bind_loopback(SOCK_STREAM, port),
        [&answer, &note](int server) {
            while (true) {
                const int connection = accept(server, nullptr, nullptr);
                if (connection < 0) continue;
                http_request request;
                if (read_request(connection, request)) {
                    // The note is finished before the first byte of the answer leaves, so a client
                    // that has its answer has already been noted.
                    note(request);
                    // A client that gave up first gets nothing; that is no
                    // fault of the server's.
                    send_all(connection, answer(request));
                }
                // Connections are served one at a time: a slow ANSWER keeps the next client
                // waiting in the listen queue.
                close(connection);
            }
        },
        lifetime);
}

void answer_never(int port, const std::function<void()>& accepted, const request_note& note,
                  unsigned lifetime) {
    serve_forked(
        bind_loopback(SOCK_STREAM, port),
        [&accepted, &note](int server) {
            std::vector<int> held;  // open until the server ends
            while (true) {
                const int connection = accept(server, nullptr, nullptr);
                if (connection < 0) continue;
                // Never closed here, because a close would end the client's wait; the kernel
                // closes them all when the child dies.
                held.push_back(connection);
                // Called before the read, so that a client that connects but sends nothing is
                // counted too.
                accepted();
                http_request request;
                if (read_request(connection, request)) note(request);
            }
        },
        lifetime);
}

namespace {

// Serves each connection in a child of its own, so that a client's next try
// is read while the last one is still being answered.
void serve_each_in_a_child(int port, const std::function<void(int connection)>& serve, unsigned lifetime) {
    serve_forked(
        bind_loopback(SOCK_STREAM, port),
        [&serve](int server) {
            signal(SIGCHLD, SIG_IGN);  // the children are never waited for
            const pid_t parent = getpid();
            while (true) {
                const int connection = accept(server, nullptr, nullptr);
                if (connection < 0) continue;
                if (fork() == 0) {
                    prctl(PR_SET_PDEATHSIG, SIGKILL);
                    if (getppid() != parent) _exit(0);
                    serve(connection);
                    _exit(0);
                }
                close(connection);
            }
        },
        lifetime);
}

}  // namespace

void trickle_answer(int port, const request_note& note, unsigned lifetime) {
    serve_each_in_a_child(
        port,
        [&note](int connection) {
            http_request request;
            if (!read_request(connection, request)) return;
            note(request);
            if (send_all(connection, "HTTP/1.1 200 OK\r\n"))
                while (send_all(connection, "X-Wait: 1\r\n")) sleep(2);
        },
        lifetime);
}

void stream_without_end(int port, int status, const std::string& requests_file) {
    const request_note note = note_method_and_agent(requests_file);
    serve_each_in_a_child(
        port,
        [&note, status](int connection) {
            http_request request;
            if (!read_request(connection, request)) return;
            note(request);
            const std::string chunk(64 * 1024, 'x');
            if (send_all(connection,
                         "HTTP/1.1 " + std::to_string(status) +
                             " Streamed\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"))
                while (send_all(connection, chunk)) {
                }
        },
        test_server_lifetime);
}

void listen_silently(int port, const std::string& accepted_file) {
    answer_never(
        port, [accepted_file] { append_line(accepted_file, "accepted"); }, [](const http_request&) {});
}

void answer_with_status(int port, int status, const std::string& requests_file,
                        const std::string& extra_headers) {
    const std::string answer =
        http_answer(status, "Refused By Test", "Content-Type: text/plain\r\n" + extra_headers,
                    "status " + std::to_string(status) + "\n");
    answer_every_request(
        port, [answer](const http_request&) { return answer; }, note_method_and_agent(requests_file));
}

void trickle_answer(int port, const std::string& requests_file) {
    // The request_note selects the overload with the accept loop; passing the file name itself
    // would call this function again without end.
    trickle_answer(port, note_method_and_agent(requests_file));
}

void close_after_reading(int port, const std::string& requests_file) {
    answer_every_request(
        port, [](const http_request&) { return std::string(); }, note_method_and_agent(requests_file));
}

void answer_noting_credentials(int port, const std::string& requests_file, unsigned answer_after_seconds,
                               const std::string& location) {
    const std::string answer = location.empty() ? http_answer(200, "OK", "", "ok\n")
                                                : http_answer(307, "Moved", "Location: " + location + "\r\n");
    answer_every_request(
        port,
        [answer, answer_after_seconds](const http_request&) {
            // The wait is part of the answer, which is asked for after the note, so the line is in
            // the file while the client still waits.
            sleep(answer_after_seconds);
            return answer;
        },
        [requests_file](const http_request& request) {
            const std::string agent = header_value(request.head, "User-Agent");
            const std::string authorization = header_value(request.head, "Authorization");
            // Without a slash, find gives npos and substr keeps the whole agent: "tool/1.2"
            // becomes "tool", and "tool" stays as it is.
            append_line(requests_file, request.method() + " " + agent.substr(0, agent.find('/')) + " " +
                                           (authorization.empty() ? "-" : authorization));
        });
}
