// Small HTTP servers for the integration tests, run inside a run's private
// network namespace: a listener on a loopback port served by a process of its
// own that ends with its parent (the host), and the few pieces of HTTP they
// need to read a request and answer it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Listens on 127.0.0.1:PORT and hands every accepted connection to SERVE, one
// after the other, in a forked process; the connection is closed after SERVE
// returns. Throws when the port cannot be bound.
void serve_on_loopback(int port, const std::function<void(int connection)>& serve);

// The request head up to and including the blank line, plus whatever of the
// body came with it; empty when the client closed first.
std::string read_request_head(int connection);

// The first line of a request head, without its CR LF.
std::string request_line(const std::string& head);

// The value of the header NAME (matched without regard to case), without the
// blanks around it; empty when the head has none.
std::string header_value(const std::string& head, const std::string& name);

// Everything behind the head that Content-Length announces, reading on from
// what came with the head.
std::string read_request_body(int connection, const std::string& head);

bool send_all(int fd, const std::string& data);

// Connects to 127.0.0.1:PORT; -1 when nothing listens.
int connect_to_loopback(int port);

// Appends LINE and a line feed to FILE, a server's record of what it read.
void append_line(const std::string& file, const std::string& line);
// The lines of such a record; none when the file does not exist.
std::vector<std::string> recorded_lines(const std::string& file);
