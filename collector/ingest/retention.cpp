/*
 * Runs a background thread that hands the group writer a pruning callback, then sleeps for a day
 * or until destruction. The cutoff day is worked out anew each turn, and the callback returns
 * whether more remains to prune. The destructor sets the stop flag under the mutex, wakes the
 * thread and joins it.
 */
#include "collector/ingest/retention.h"

#include <chrono>
#include <ctime>
#include <memory>

#include "collector/store/prune.h"

namespace userstat_collector {

// thread_ is declared last in the class, so the mutex, condition and flag exist before run() uses
// them.
retention::retention(group_writer& writer, int keep_days, log_function log)
    : writer_(writer), keep_days_(keep_days), log_(std::move(log)), thread_([this] { run(); }) {}

retention::~retention() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void retention::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const std::string before = first_day_kept(keep_days_, static_cast<std::int64_t>(std::time(nullptr)));
        // One batch a turn, so that the groups that arrive meanwhile are
        // committed between batches; the total is logged once at the end.
        auto removed = std::make_shared<prune_result>();
        writer_.maintain([before, removed, log = log_](database& db) -> store_outcome<bool> {
            store_outcome<prune_result> batch = prune_batch(db, before);
            if (!batch) return batch.fault();
            removed->documents += batch.value->documents;
            removed->posts += batch.value->posts;
            if (!batch.value->more && removed->documents > 0)
                log("removed " + std::to_string(removed->documents) + " documents (" +
                    std::to_string(removed->posts) + " posts) last received before " + before);
            return batch.value->more;
        });
        // Waiting releases the mutex, so the destructor can set the flag; the predicate keeps a
        // spurious wake from starting a turn early.
        wake_.wait_for(lock, std::chrono::hours(24), [&] { return stopping_; });
    }
}

}  // namespace userstat_collector
