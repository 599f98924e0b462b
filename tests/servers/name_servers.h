// A name server on 127.0.0.1 in a forked child that ends with its caller: it
// reads every query and tells NOTE of its question, then answers at once that
// the name does not exist (so that no resolver waits and none asks twice) or
// not at all.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tests/servers/loopback_server.h"

// The question of a query as "NAME TYPE", such as "box A" or "box AAAA";
// "(malformed)" when the packet holds none.
std::string dns_question(const unsigned char* packet, size_t size);

enum class name_answer { no_such_name, none };

void serve_names(int port, name_answer answer, const std::function<void(const std::string& question)>& note,
                 unsigned lifetime = test_server_lifetime);
