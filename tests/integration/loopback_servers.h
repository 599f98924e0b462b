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

// Reads each request whole and answers it with the status and a short body;
// appends "METHOD USER-AGENT" and a line feed to the file for each request.
void answer_with_status(int port, int status, const std::string& requests_file);
