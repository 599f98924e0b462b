// --keep-days: once at start and then every day, the documents last received
// before the days kept leave the store, through the one writer.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "collector/ingest/group_writer.h"

namespace userstat_collector {

class retention {
  public:
    using log_function = std::function<void(const std::string&)>;
    retention(group_writer& writer, int keep_days, log_function log);
    ~retention();
    retention(const retention&) = delete;
    retention& operator=(const retention&) = delete;

  private:
    void run();

    group_writer& writer_;
    int keep_days_;
    log_function log_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace userstat_collector
