/*
 * Updates and reads the counts that the rest of the process shares. Numbers are relaxed atomics:
 * no update is lost, but nothing orders one count against another. A mutex guards just the list of
 * servers, not the counting, so a server keeps the table it was given and updates it without a
 * lock.
 */
#include "collector/metrics/metrics.h"

#include <algorithm>

namespace userstat_collector {

// The trailing () zeroes the counts. upper_bounds_ is declared first, so its size is ready here.
histogram::histogram(std::vector<double> upper_bounds)
    : upper_bounds_(std::move(upper_bounds)),
      counts_(new std::atomic<std::uint64_t>[upper_bounds_.size() + 1]()) {}

void histogram::observe(double value) {
    // Finds the first bound not below the value, so the bounds must ascend. With bounds 1, 2, 5 a
    // value of 2 lands in slot 1 and 7 in slot 3, the overflow.
    auto bucket = std::lower_bound(upper_bounds_.begin(), upper_bounds_.end(), value) - upper_bounds_.begin();
    counts_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    double sum = sum_.load(std::memory_order_relaxed);
    // A failed exchange reloads `sum`, so the next try adds to the current total.
    while (!sum_.compare_exchange_weak(sum, sum + value, std::memory_order_relaxed)) {
    }
}

histogram::reading histogram::read() const {
    reading out;
    out.upper_bounds = upper_bounds_;
    std::uint64_t running = 0;
    for (std::size_t i = 0; i <= upper_bounds_.size(); ++i) {
        running += counts_[i].load(std::memory_order_relaxed);
        out.cumulative.push_back(running);
    }
    out.sum = sum_.load(std::memory_order_relaxed);
    return out;
}

std::vector<double> seconds_buckets() {
    return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

request_counts::request_counts(std::string server, std::vector<std::string> paths)
    : server_(std::move(server)), paths_(std::move(paths)), counts_(new by_status[paths_.size() + 1]()) {}

// An unknown path gives the index paths_.size(), the slot for "other". Clamping keeps the second
// index in range: 404 goes to 304, and 700 counts as 599.
void request_counts::answered(const std::string& path, int status) {
    std::size_t slot =
        static_cast<std::size_t>(std::find(paths_.begin(), paths_.end(), path) - paths_.begin());
    status = std::clamp(status, lowest_status, highest_status);
    counts_[slot][static_cast<std::size_t>(status - lowest_status)].fetch_add(1, std::memory_order_relaxed);
}

std::vector<request_counts::row> request_counts::rows() const {
    std::vector<row> out;
    for (std::size_t slot = 0; slot <= paths_.size(); ++slot)
        for (std::size_t i = 0; i < counts_[slot].size(); ++i)
            if (std::uint64_t n = counts_[slot][i].load(std::memory_order_relaxed))
                out.push_back({slot < paths_.size() ? paths_[slot] : other_path,
                               lowest_status + static_cast<int>(i), n});
    return out;
}

// The names must stay in the order of the enum, whose value is the index.
const char* store_error_name(store_error kind) {
    static const char* const names[store_error_kinds] = {"unavailable", "refused", "failed", "read"};
    return names[static_cast<std::size_t>(kind)];
}

// Replacing a table leaves the old one alive for whoever still holds it, but its counts no longer
// show in servers().
std::shared_ptr<request_counts> collector_metrics::server(const std::string& name,
                                                          std::vector<std::string> paths) {
    auto made = std::make_shared<request_counts>(name, std::move(paths));
    std::lock_guard<std::mutex> lock(servers_mutex_);
    auto found = std::find_if(servers_.begin(), servers_.end(),
                              [&name](const auto& each) { return each->server() == name; });
    if (found != servers_.end())
        *found = made;
    else
        servers_.push_back(made);
    return made;
}

std::vector<std::shared_ptr<const request_counts>> collector_metrics::servers() const {
    std::lock_guard<std::mutex> lock(servers_mutex_);
    return {servers_.begin(), servers_.end()};
}

// Built at the first call, which the language makes safe from several threads at once.
collector_metrics& metrics() {
    static collector_metrics one;
    return one;
}

}  // namespace userstat_collector
