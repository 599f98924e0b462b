// The canned HTTP servers for the faults that the host's receiver does not
// make: one that never answers, one that answers every request the same way,
// one that trickles a head that never ends. Each listens on 127.0.0.1:PORT in
// a forked child that ends with its caller (for a test, run it from
// run_options::prepare, so that it ends with the host) and tells NOTE of
// every request it reads.
#pragma once

#include <functional>
#include <string>

#include "tests/servers/http_exchange.h"
#include "tests/servers/loopback_server.h"

using request_note = std::function<void(const http_request&)>;

// A complete answer that closes the connection: the status line, EXTRA_HEADERS
// (each ending in CR LF) and BODY.
std::string http_answer(int status, const std::string& reason, const std::string& extra_headers = "",
                        const std::string& body = "");

// Reads each request whole, tells NOTE, then sends ANSWER(request) and
// closes the connection; an empty answer closes it without a byte.
void answer_every_request(int port, const std::function<std::string(const http_request&)>& answer,
                          const request_note& note, unsigned lifetime = test_server_lifetime);

// Tells ACCEPTED of each connection, reads its request,
// tells NOTE of it, and keeps the connection open without a byte of answer
// until the server ends.
void answer_never(int port, const std::function<void()>& accepted, const request_note& note,
                  unsigned lifetime = test_server_lifetime);

// Reads each request whole, tells NOTE, then sends a status line of 200 and
// one more header line every 2 s, never ending the head, until the client
// goes. Each connection is served by a child of its own, so that a client's
// next try is read while the last one still trickles.
void trickle_answer(int port, const request_note& note, unsigned lifetime = test_server_lifetime);

// Reads each request whole, notes it like answer_with_status, then sends a
// head with STATUS and a body that never ends, as fast as the client takes
// it, until the client goes. Each connection is served by a child of its own.
void stream_without_end(int port, int status, const std::string& requests_file);

// The tests' forms, which append one line per request to a file.

// Accepts every connection, keeps it open and never writes a byte; appends
// "accepted" to the file for each connection.
void listen_silently(int port, const std::string& accepted_file);

// Answers each request with the status, EXTRA_HEADERS and a short body;
// appends "METHOD USER-AGENT" to the file for each request.
void answer_with_status(int port, int status, const std::string& requests_file,
                        const std::string& extra_headers = "");

// trickle_answer, noting each request like answer_with_status.
void trickle_answer(int port, const std::string& requests_file);

// Reads each request whole, notes it like answer_with_status, and closes the
// connection without a byte of answer.
void close_after_reading(int port, const std::string& requests_file);

// Answers each request with 200, or with a 307 to LOCATION when one is
// given, that many seconds after it is read whole; appends "METHOD TOOL
// AUTHORIZATION" (the user agent's product name, and "-" for a request
// without credentials) as soon as it is read.
void answer_noting_credentials(int port, const std::string& requests_file, unsigned answer_after_seconds = 0,
                               const std::string& location = "");
