// The one writer: requests hand their documents over and are called back;
// the writer takes everything that arrived within a few milliseconds,
// commits it in one transaction and then answers them all, so that a 200
// always means stored. No request holds a thread while it waits.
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

    // Housekeeping on the writer's own connection, so that it never races
    // a group: `task` runs between groups, one turn after each group while
    // documents keep coming, and is run again while it returns true (work
    // left). It is dropped when it throws (logged) or when the writer stops.
    using task = std::function<bool(database&)>;
    void maintain(task work);

  private:
    struct pending {
        std::shared_ptr<const prepared_document> document;
        completion done;
    };
    void run();
    database& open_store();
    // One turn of the first task, with `lock` released while it runs.
    void run_task(std::unique_lock<std::mutex>& lock);
    // Answers the requests of each committed group, so that the writer can
    // start the next group instead of paying for dozens of answers.
    void answer_groups();

    std::string where_;
    std::chrono::microseconds window_;
    log_function log_;
    std::unique_ptr<database> db_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<pending> queue_;
    std::deque<task> tasks_;
    bool stopping_ = false;
    std::mutex answers_mutex_;
    std::condition_variable answers_ready_;
    std::deque<std::pair<std::vector<pending>, store_status>> answers_;
    bool writer_ended_ = false;
    std::thread thread_;
    std::thread answer_thread_;
};

}  // namespace userstat_collector
