// What the kit tests' C hosts share: variables from a map, the log lines in
// order, and a rendezvous that holds calls on several threads until all are
// in progress at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "userstat/host_c.h"

// Holds each of COUNT callers until all have arrived (or 10 s have passed).
class rendezvous {
  public:
    explicit rendezvous(int count) : waiting_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) all_here_.notify_all();
        all_here_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ <= 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable all_here_;
    int waiting_;
};

// The part every test host has; the callbacks' context always points at it.
struct test_host {
    std::map<std::string, std::string> variables;
    std::vector<std::string> log;
    // When set, the first log line waits there for the other calls.
    rendezvous* meet = nullptr;
};

// A fresh malloc copy, which the adapter or the plug-in frees.
inline char* copy_text(const std::string& text) { return strdup(text.c_str()); }

inline test_host& test_host_of(void* context) { return *static_cast<test_host*>(context); }

// The callbacks for HOST's variables and log; the others are the test's.
inline userstat_c_host test_host_callbacks(test_host& host) {
    userstat_c_host callbacks{};
    callbacks.context = &host;
    callbacks.get_variable = [](void* context, const char* name) -> char* {
        const auto found = test_host_of(context).variables.find(name);
        return found == test_host_of(context).variables.end() ? nullptr : copy_text(found->second);
    };
    callbacks.variable_exists = [](void* context, const char* name) {
        return static_cast<int>(test_host_of(context).variables.count(name));
    };
    callbacks.log_line = [](void* context, const char* line) {
        test_host& self = test_host_of(context);
        if (self.meet != nullptr && self.log.empty()) self.meet->arrive_and_wait();
        self.log.push_back(line);
    };
    return callbacks;
}
