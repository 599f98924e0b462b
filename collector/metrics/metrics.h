// The collector's counts for an operator's scraper, in one home: atomics
// only, so that the edge, ingest and the group writer update them where each
// event happens without a lock, and histograms with fixed buckets, so that
// their size never grows with the traffic.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace userstat_collector {

class counter {
  public:
    void add(std::uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t> value_{0};
};

class gauge {
  public:
    void add(std::int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
    void set(std::int64_t n) { value_.store(n, std::memory_order_relaxed); }
    std::int64_t value() const { return value_.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::int64_t> value_{0};
};

// Observations counted under the first upper bound they do not exceed;
// those beyond the last bound only in the total.
class histogram {
  public:
    explicit histogram(std::vector<double> upper_bounds);
    void observe(double value);

    struct reading {
        std::vector<double> upper_bounds;
        std::vector<std::uint64_t> cumulative;  // one per bound, then the total
        double sum = 0;
    };
    // The buckets cumulated, and the total taken as their sum, so that the
    // count and the last bucket agree even while others observe.
    reading read() const;

  private:
    std::vector<double> upper_bounds_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // one per bound, then the overflow
    std::atomic<double> sum_{0};
};

// Seconds from half a millisecond to ten seconds: a commit, a sync.
std::vector<double> seconds_buckets();

// The requests one HTTP server answered, by path and status, and its open
// connections. A path outside the server's own routes counts as "other", so
// that no client can grow the table.
class request_counts {
  public:
    static constexpr const char* other_path = "other";
    request_counts(std::string server, std::vector<std::string> paths);

    void answered(const std::string& path, int status);
    gauge connections_open;

    const std::string& server() const { return server_; }
    struct row {
        std::string path;
        int status;
        std::uint64_t count;
    };
    // The pairs of path and status seen so far.
    std::vector<row> rows() const;

  private:
    static constexpr int lowest_status = 100, highest_status = 599;
    using by_status = std::array<std::atomic<std::uint64_t>, highest_status - lowest_status + 1>;
    std::string server_;
    std::vector<std::string> paths_;       // then "other"
    std::unique_ptr<by_status[]> counts_;  // one per path, then other
};

// What kind of fault the store met.
enum class store_error {
    unavailable,  // it could not take a write now, or could not be reached at all
    refused,      // it refused a document for its data
    failed,       // it could be reached but not opened for writing (its schema, say)
    read,         // a dashboard report could not be read from it
};
inline constexpr std::size_t store_error_kinds = 4;
const char* store_error_name(store_error kind);

struct collector_metrics {
    counter documents_stored;  // new documents, in a committed group
    counter repeats;           // posts of a document already stored, or repeated in its group
    counter bodies_not_json;   // posts answered stored whose body is not JSON
    histogram group_posts{{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000}};
    histogram commit_seconds{seconds_buckets()};  // a group's whole transaction
    // The time that makes a committed group durable. Observed around the
    // COMMIT, which syncs SQLite's WAL (synchronous=FULL) or waits for
    // PostgreSQL's own sync; a writer with a sync step of its own observes
    // that step here instead.
    histogram sync_seconds{seconds_buckets()};
    std::array<counter, store_error_kinds> store_errors;
    // Documents stored whose posts are not all in the count tables yet, as
    // the follower's last batch left them.
    gauge uncounted_documents;

    counter& store_errors_of(store_error kind) { return store_errors[static_cast<std::size_t>(kind)]; }

    // A new table for the server of that name, which the exposition reads
    // from then on: a server made again under its name (in a test) starts
    // from nothing.
    std::shared_ptr<request_counts> server(const std::string& name, std::vector<std::string> paths);
    std::vector<std::shared_ptr<const request_counts>> servers() const;

  private:
    mutable std::mutex servers_mutex_;
    std::vector<std::shared_ptr<request_counts>> servers_;
};

// The process's one home of counts.
collector_metrics& metrics();

}  // namespace userstat_collector
