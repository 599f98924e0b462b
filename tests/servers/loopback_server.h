// Forked servers on loopback: the socket is bound in the caller, so that it is
// ready before anything connects, and served by a child process that ends
// with its parent.
#pragma once

#include <functional>

// How long a server lives at most, in seconds; 0: until its caller ends. A
// test's server must never outlive a stuck test.
constexpr unsigned test_server_lifetime = 600;

// A socket of TYPE (SOCK_STREAM: listening; SOCK_DGRAM) bound to
// 127.0.0.1:PORT. Throws when the port cannot be bound.
int bind_loopback(int type, int port);

// Runs SERVE(SOCKET) in a forked child that a SIGKILL ends when the caller
// ends, and closes SOCKET in the caller; returns the child's process id.
// The child ends after LIFETIME seconds (see test_server_lifetime). Throws
// when it cannot fork.
int serve_forked(int socket, const std::function<void(int socket)>& serve,
                 unsigned lifetime = test_server_lifetime);

// Listens on 127.0.0.1:PORT and hands every accepted connection to SERVE, one
// after the other, in a forked child; the connection is closed after SERVE
// returns.
void serve_on_loopback(int port, const std::function<void(int connection)>& serve);

// Connects to 127.0.0.1:PORT; -1 when nothing listens.
int connect_to_loopback(int port);
