// Holds each of COUNT callers until all have arrived (or 10 s have passed),
// so that calls on several threads are all in progress at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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
