// Hostile clients for the edge's tests: many connections from one loopback
// address of their own, each sending its opening bytes and then trickling
// the rest one byte per pause, driven by one thread; what the server
// answered each, and whether it closed it, is kept.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class hostile_crowd {
  public:
    hostile_crowd(int port, int count, std::string opening, std::string trickle = "",
                  std::chrono::milliseconds pause = std::chrono::milliseconds(500),
                  const char* source = "127.0.0.2");
    ~hostile_crowd();
    hostile_crowd(const hostile_crowd&) = delete;
    hostile_crowd& operator=(const hostile_crowd&) = delete;

    int connected() const { return connected_; }
    // Waits (at most `limit`) until the server has closed `count` of the
    // connections.
    bool wait_closed(int count, std::chrono::seconds limit);
    // How many the server has closed so far.
    int closed();
    // The first bytes the server sent on each connection ("" if none).
    std::vector<std::string> answers();

  private:
    struct client {
        int fd = -1;
        std::size_t sent = 0;  // of opening + trickle
        std::string answer;
        bool closed = false;
    };
    void drive();
    void pump(client& c);

    std::string opening_, trickle_;
    std::chrono::milliseconds pause_;
    int connected_ = 0;
    std::mutex mutex_;
    std::vector<client> clients_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Lets this process hold as many descriptors as its hard limit allows.
void raise_own_descriptor_limit();
