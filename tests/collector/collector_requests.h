// What the tests of the real collector send it: the arguments of a server on
// free loopback ports, and a post.
#pragma once

#include <string>
#include <vector>

// --db DB on 127.0.0.1:0 with the dashboard on 127.0.0.1:0, then `more`.
std::vector<std::string> loopback_server(const std::string& db, std::vector<std::string> more = {});

// The status of a post of `body` to the ingest path, or -1 without an answer.
int post_body(int port, const std::string& body);
