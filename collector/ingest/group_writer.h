// The one writer: requests hand their documents over and are called back;
// the writer takes everything that arrived within a few milliseconds and
// commits it in one transaction; once the commit is durable they are all
// answered, so that a 200 always means stored. Where the store's commits
// are synced apart (SQLite), a thread of its own syncs each committed group
// while the writer commits the next. No request holds a thread while it
// waits. Between groups, on the same connection, the follower adds the
// stored documents to the count tables in batches (count_follower.h): on
// SQLite that keeps the one write lock with the one writer, and a batch
// spreads the random writes of many documents' counts over one transaction.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"

namespace userstat_collector {

// not_reached: the store has not been reached since the start, and the
// writer is still trying.
enum class store_status { stored, unavailable, failed, not_reached };

class group_writer {
  public:
    using log_function = std::function<void(const std::string&)>;
    // `reached`: whether the start reached the store. If not (PostgreSQL
    // still down), the writer tries again with a growing pause, one log line
    // per attempt, and answers every store() not_reached until it succeeds.
    // `fields`: the templates' layout, with which an upgrade of the store
    // reads what it adds to the kept documents from their bodies.
    group_writer(std::string where, double window_ms, log_function log, bool reached = true,
                 layout fields = shipped_layout());
    ~group_writer();
    group_writer(const group_writer&) = delete;
    group_writer& operator=(const group_writer&) = delete;

    using completion = std::function<void(store_status)>;
    // Calls `done` once the document's group is committed or has failed,
    // on the writer's answering thread (or at once, when stopped).
    void store(std::shared_ptr<const prepared_document> document, completion done);

    // Commits what is queued, then ends the writer; later stores fail.
    void stop();

    // Housekeeping on the writer's own connection, so that it never races
    // a group: `task` runs between groups, one turn after each group while
    // documents keep coming, and is run again while it answers true (work
    // left). It is dropped when it fails (logged) or when the writer stops.
    using task = std::function<store_outcome<bool>(database&)>;
    void maintain(task work);

    // 0 once the store has been reached; before that, the whole seconds
    // until the next attempt has been made, so that a client told to wait
    // that long finds it done.
    int seconds_until_reached() const;

  private:
    struct pending {
        std::shared_ptr<const prepared_document> document;
        completion done;
    };
    struct committed {
        std::vector<pending> group;
        std::shared_ptr<commit_sync> sync;
    };
    void run();
    // The writer's store, opened when it is not open.
    store_outcome<database*> open_store();
    // Logs a failure of what the writer was `doing` ("doing failed: why",
    // and `then`); an unavailable store is closed, to be opened again for
    // the next turn.
    void note_failure(const store_failure& fault, const std::string& doing, const std::string& then = {});
    // Whether the follower counts now: its time has come, and it counted
    // not the turn before while a group waits.
    bool counting_now() const;
    // One batch of the follower, run without the lock; and what it leaves
    // for the next turn, noted with the lock held.
    enum class count_turn { done, more, failed };
    count_turn count_once();
    void counted(count_turn turn);
    // At stop, after the last group: batches until the tail is empty.
    void drain_counts();
    // One turn of the first task, with `lock` released while it runs.
    void run_task(std::unique_lock<std::mutex>& lock);
    // Tries to open the store until it opens or the writer stops; whether
    // it opened. Called with the lock held, which it gives up while it waits.
    bool reach_store(std::unique_lock<std::mutex>& lock);
    // Stored groups wait for their sync; the rest are answered at once.
    void hand_over(std::vector<pending> group, store_status status, const std::shared_ptr<commit_sync>& sync);
    void answer(std::vector<pending> group, store_status status);
    // Makes the committed groups durable, one batch per sync, then hands
    // them to answering.
    void sync_groups();
    // The sync step itself: each store the batch was committed to, synced
    // once; a group whose sync failed is answered 503.
    void make_durable(std::deque<committed>& batch);
    // Answers the requests of each durable group, so that neither the
    // writer nor the sync pays for dozens of answers.
    void answer_groups();

    std::string where_;
    layout fields_;
    std::chrono::microseconds window_;
    log_function log_;
    std::unique_ptr<database> db_;
    std::shared_ptr<commit_sync> sync_;  // db_'s, nullptr if its commits are durable
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<pending> queue_;
    std::deque<task> tasks_;
    bool stopping_ = false;
    // The follower's turns: due once a group has stored something (or the
    // store is reached late, to catch up), then at most every count_pause,
    // or at once while a batch leaves documents behind. A store reached at
    // start was caught up by the caller.
    bool counting_due_ = false;
    bool counted_last_ = false;
    std::chrono::steady_clock::time_point next_count_ = std::chrono::steady_clock::now();
    std::atomic<bool> reached_;
    std::atomic<std::chrono::steady_clock::rep> next_attempt_{0};
    std::mutex sync_mutex_;
    std::condition_variable sync_ready_;
    std::deque<committed> unsynced_;
    bool commits_ended_ = false;
    std::mutex answers_mutex_;
    std::condition_variable answers_ready_;
    std::deque<std::pair<std::vector<pending>, store_status>> answers_;
    bool writer_ended_ = false;
    std::thread thread_;
    std::thread sync_thread_;
    std::thread answer_thread_;
};

}  // namespace userstat_collector
