// The one writer: requests hand their documents over and are called back;
// the writer takes everything that arrived within a few milliseconds and
// commits it in one transaction; once the commit is durable they are all
// answered, so that a 200 always means stored. Where the store's commits
// are synced apart (SQLite), a thread of its own syncs each committed group
// while the writer commits the next. No request holds a thread while it
// waits.
#pragma once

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

enum class store_status { stored, unavailable, failed };

class group_writer {
  public:
    using log_function = std::function<void(const std::string&)>;
    group_writer(std::string where, double window_ms, log_function log);
    ~group_writer();
    group_writer(const group_writer&) = delete;
    group_writer& operator=(const group_writer&) = delete;

    using completion = std::function<void(store_status)>;
    // Calls `done` once the document's group is committed or has failed,
    // on the writer's answering thread (or at once, when stopped).
    void store(std::shared_ptr<const prepared_document> document, completion done);

    // Commits what is queued, then ends the writer; later stores fail.
    void stop();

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
    std::chrono::microseconds window_;
    log_function log_;
    std::unique_ptr<database> db_;
    std::shared_ptr<commit_sync> sync_;  // db_'s, nullptr if its commits are durable
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<pending> queue_;
    bool stopping_ = false;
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
