// Runs a program with an HTTP receiver on a loopback port beside it:
//   with_receiver PORT BODY_FILE PROGRAM [ARGUMENT]...
// Every request's body is written to BODY_FILE (the last one wins) before it
// is answered "200 OK", so that the body is there by the time the program's
// client returns. The receiver ends with the program, whose exit status is
// this one's.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/servers/http_exchange.h"
#include "tests/servers/loopback_server.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: with_receiver PORT BODY_FILE PROGRAM [ARGUMENT]...\n");
        return 2;
    }
    const std::string body_file = argv[2];
    serve_on_loopback(std::atoi(argv[1]), [&body_file](int connection) {
        const std::string head = read_request_head(connection);
        if (head.empty()) return;
        std::ofstream(body_file, std::ios::binary | std::ios::trunc) << read_request_body(connection, head);
        send_all(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    execv(argv[3], argv + 3);
    std::perror(argv[3]);
    return 127;
}
