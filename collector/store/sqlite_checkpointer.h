// Copies the WAL back into an SQLite file on a thread of its own, so that
// the writer's commits only append to the WAL and sync it: a checkpoint in
// the commit path would write and sync the database file while every
// request of the group waits for its answer.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace userstat_collector {

class sqlite_checkpointer {
  public:
    explicit sqlite_checkpointer(std::string path);
    ~sqlite_checkpointer();
    sqlite_checkpointer(const sqlite_checkpointer&) = delete;
    sqlite_checkpointer& operator=(const sqlite_checkpointer&) = delete;

    // The writer's word that it has committed frames.
    void committed();

  private:
    void run();

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace userstat_collector
