// The deadline for the part of a request that cpp-httplib reads before any
// handler runs: the request line, the headers, and the body of a path
// without a handler. Each of its reads times out on its own, so a client
// that sends a byte a second would hold a thread for good. A watchdog looks
// at the server's connections a few times a second; one that has neither
// reached a handler nor been answered within the deadline gets a 408 and is
// shut down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace userstat_collector {

class header_deadline {
  public:
    header_deadline(int listen_port, std::chrono::milliseconds limit, bool tls);
    ~header_deadline();
    header_deadline(const header_deadline&) = delete;
    header_deadline& operator=(const header_deadline&) = delete;

    // A handler took the request over: from here its own deadline holds.
    void entered(const std::string& address, int port);
    // The request was answered: a keep-alive connection's next request
    // starts now.
    void answered(const std::string& address, int port);

  private:
    struct connection {
        int fd = -1;
        std::chrono::steady_clock::time_point since;
        bool in_handler = false;
        bool cut = false;
        bool seen = false;
    };
    void watch();
    void scan();

    int port_;
    std::chrono::milliseconds limit_;
    bool tls_;
    std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::map<std::string, connection> connections_;
    std::thread thread_;
};

}  // namespace userstat_collector
