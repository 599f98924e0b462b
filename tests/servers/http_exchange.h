// The few pieces of HTTP that the loopback servers need to read a request and
// answer it, and the record a server keeps of what it read.
#pragma once

#include <string>
#include <vector>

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

struct http_request {
    std::string head;  // up to and including the blank line
    std::string body;
    std::string method() const { return head.substr(0, head.find(' ')); }
    std::string target() const;
};

// One request read whole, head and body; a client that asks to be told to go
// on (Expect: 100-continue) is told so before its body is read, and one that
// stops sending ends the read after 2 s. False when the client closed (or
// stopped) before the head was complete.
bool read_request(int connection, http_request& request);

bool send_all(int fd, const std::string& data);

// Appends LINE and a line feed to FILE, a server's record of
// what it read.
void append_line(const std::string& file, const std::string& line);
// The lines of such a record; none when the file does not exist.
std::vector<std::string> recorded_lines(const std::string& file);
