// A budget for the memory that requests in flight hold: each takes its share
// before it reads its body and gives it back once answered, so that many
// large posts at once wait for one another instead of together taking more
// than the budget. After a burst the freed memory goes back to the system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace userstat_collector {

class memory_budget {
  public:
    explicit memory_budget(std::size_t capacity);
    memory_budget(const memory_budget&) = delete;
    memory_budget& operator=(const memory_budget&) = delete;

    // A share of the budget, given back when it ends. Empty (false) when the
    // share could not be had in time.
    class ticket {
      public:
        ticket() = default;
        ticket(ticket&& other) noexcept;
        ticket& operator=(ticket&& other) noexcept;
        ~ticket();
        explicit operator bool() const { return owner_ != nullptr; }

      private:
        friend class memory_budget;
        ticket(memory_budget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
        memory_budget* owner_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Waits until `bytes` fit beside the shares taken, or until the deadline.
    // A share larger than the whole budget waits for the budget to be free.
    ticket acquire(std::size_t bytes, std::chrono::steady_clock::time_point deadline);

    std::size_t in_use() const;

  private:
    void give_back(std::size_t bytes);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t in_use_ = 0;
    std::size_t peak_since_trim_ = 0;
};

// What a request with a body of up to `body_bytes` may hold: the body, the
// parse of the members the layout reads (as text, at most about their size),
// their columns and counts, and the copies the store's statements take.
// Bodies up to 32 KiB (the plug-in's are a few) share a budget of their own,
// so that large posts, or connections that declare a large body and then
// send it slowly, never hold up the plug-in's documents. Empty (false) when no share came in time.
memory_budget::ticket reserve_request_memory(std::size_t body_bytes,
                                             std::chrono::steady_clock::time_point deadline);

// The body size to reserve for from a request's Content-Length, or the limit
// when it gives none or more than the limit.
std::size_t expected_body_bytes(const std::string& content_length, std::size_t limit);

}  // namespace userstat_collector
