/*
 * Builds the command line of a loopback server and posts form-typed bodies to its ingest port.
 */
#include "tests/collector/collector_requests.h"

#include <httplib.h>

std::vector<std::string> loopback_server(const std::string& db, std::vector<std::string> more) {
    std::vector<std::string> args{"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

int post_body(int port, const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Post("/statistics", body, "application/x-www-form-urlencoded");
    // A refusal such as 400 is still an answer; a failed connection or thirty silent seconds give
    // -1.
    return res ? res->status : -1;
}
