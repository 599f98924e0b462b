// Makes the writer's SQLite commits durable on a thread of their own. The
// writer commits with synchronous=NORMAL, which appends the group's frames
// to the WAL without waiting for the disk; this syncs the WAL afterwards,
// while the writer already commits the next group, and the group is
// answered only once it has returned.
#pragma once

#include <sys/stat.h>

#include <string>

#include "collector/store/database.h"

namespace userstat_collector {

class sqlite_wal_sync : public commit_sync {
  public:
    // `path` is the database file, `opened` what it was when the writer
    // opened it: commits are durable only in that file.
    sqlite_wal_sync(std::string path, const struct stat& opened);
    ~sqlite_wal_sync() override;
    sqlite_wal_sync(const sqlite_wal_sync&) = delete;
    sqlite_wal_sync& operator=(const sqlite_wal_sync&) = delete;

  protected:
    void sync_now() override;

  private:
    void sync_database_file();
    void sync_folder();

    std::string path_, wal_path_, folder_;
    struct stat database_ {};
    int wal_ = -1;
    struct stat wal_opened_ {};
};

}  // namespace userstat_collector
