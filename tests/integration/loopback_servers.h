// Servers that a run starts inside its own network namespace, for the faults
// that the host's receiver does not make: one that never answers and one that
// answers every request with an HTTP error. Each is meant for
// run_options::prepare: it listens on 127.0.0.1:port in a process of its own
// that ends with the host.
#pragma once

#include <string>

// Accepts every connection, keeps it open and never writes a byte; appends
// "accepted" and a line feed to the file for each connection.
void listen_silently(int port, const std::string& accepted_file);

// Reads each request whole and answers it with the status, EXTRA_HEADERS
// (each ending in CR LF) and a short body; appends "METHOD USER-AGENT" and a
// line feed to the file for each request.
void answer_with_status(int port, int status, const std::string& requests_file,
                        const std::string& extra_headers = "");

// Reads each request whole, notes it like answer_with_status, then sends a
// status line of 200 and one more header line every 2 s, never ending the
// head, until the client goes.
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
