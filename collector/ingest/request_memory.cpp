#include "collector/ingest/request_memory.h"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace userstat_collector {
namespace {

// Six of the largest bodies at once.
constexpr std::size_t large_budget = std::size_t{192} << 20;
// For 160 of the largest small bodies at once.
constexpr std::size_t small_body = std::size_t{32} << 10;
constexpr std::size_t small_budget = std::size_t{50} << 20;
constexpr std::size_t cost_per_body_byte = 8;
constexpr std::size_t cost_per_request = std::size_t{64} << 10;

// malloc keeps what large requests freed in its arenas; returning it costs
// a pass over them, so it is done once the budget is free again after a
// burst that took at least this much at once.
constexpr std::size_t trim_after = std::size_t{32} << 20;

// Each thread that allocates would otherwise get an arena of its own (up to
// eight per core), and what a large request freed in one arena stays there,
// resident, while the next one fills another. A few arenas, shared, reuse
// it. Set before main, so that before any pool thread allocates.
[[maybe_unused]] const bool arenas_limited = mallopt(M_ARENA_MAX, 2) == 1;

}  // namespace

memory_budget::memory_budget(std::size_t capacity) : capacity_(capacity) {}

memory_budget::ticket::ticket(ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}

memory_budget::ticket& memory_budget::ticket::operator=(ticket&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->give_back(bytes_);
        owner_ = std::exchange(other.owner_, nullptr);
        bytes_ = other.bytes_;
    }
    return *this;
}

memory_budget::ticket::~ticket() {
    if (owner_) owner_->give_back(bytes_);
}

memory_budget::ticket memory_budget::acquire(std::size_t bytes,
                                             std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t share = std::min(bytes, capacity_);
    if (!freed_.wait_until(lock, deadline, [&] { return in_use_ + share <= capacity_; })) return {};
    in_use_ += share;
    peak_since_trim_ = std::max(peak_since_trim_, in_use_);
    return ticket(this, share);
}

std::size_t memory_budget::in_use() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return in_use_;
}

void memory_budget::give_back(std::size_t bytes) {
    bool trim = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_use_ -= bytes;
        if (in_use_ == 0 && peak_since_trim_ >= trim_after) {
            trim = true;
            peak_since_trim_ = 0;
        }
    }
    freed_.notify_all();
    if (trim) malloc_trim(0);
}

std::size_t expected_body_bytes(const std::string& content_length, std::size_t limit) {
    if (content_length.empty() || content_length.size() > 19 ||
        content_length.find_first_not_of("0123456789") != std::string::npos)
        return limit;
    return std::min<std::size_t>(std::stoull(content_length), limit);
}

memory_budget::ticket reserve_request_memory(std::size_t body_bytes,
                                             std::chrono::steady_clock::time_point deadline) {
    // One pair of budgets for the process, shared by its HTTP and HTTPS
    // listeners.
    static memory_budget small(small_budget), large(large_budget);
    return (body_bytes <= small_body ? small : large)
        .acquire(cost_per_request + body_bytes * cost_per_body_byte, deadline);
}

}  // namespace userstat_collector
