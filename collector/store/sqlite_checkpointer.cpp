#include "collector/store/sqlite_checkpointer.h"

#include <pthread.h>
#include <sqlite3.h>

namespace userstat_collector {
namespace {

// Passive checkpoints never wait for the writer, so under steady load the
// WAL can keep growing while they chase it; past this many frames (about
// 256 MiB) one waits for a gap between commits, copies the rest and lets the
// next commit start the WAL from its beginning again. The writer waits for
// that one, so checkpoints follow the commits without a pause: what is left
// for it to copy is then only what was committed while the last one ran.
// With a pause of 50 ms between checkpoints, that wait was up to a few
// hundred milliseconds on a store of a million documents.
constexpr int restart_frames = 65536;

}  // namespace

sqlite_checkpointer::sqlite_checkpointer(std::string path)
    : path_(std::move(path)), thread_([this] {
          // Started from the writer's thread, whose name it would carry.
          pthread_setname_np(pthread_self(), "store-checkpt");
          run();
      }) {}

sqlite_checkpointer::~sqlite_checkpointer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void sqlite_checkpointer::committed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) return;
        pending_ = true;
    }
    wake_.notify_one();
}

void sqlite_checkpointer::run() {
    sqlite3* db = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [&] { return stopping_ || pending_; });
        if (stopping_) break;
        pending_ = false;
        lock.unlock();
        if (!db && sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
        }
        if (db) {
            sqlite3_busy_timeout(db, 1000);
            // Not OFF, whatever SQLite's build defaults to: a checkpoint
            // then syncs the WAL before it copies and the database file
            // before the WAL may be written from its beginning again, which
            // is what lets the writer's commits be synced apart, after them.
            sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
            // A connection learns that the file is in WAL mode from its
            // first read; until then every checkpoint call returns at once
            // with nothing copied, and the WAL grows for as long as the
            // collector runs.
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
            int log_frames = 0, copied = 0;
            // A failure (a full disk, say) leaves the WAL as it is; the
            // next commit brings another try.
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied);
            if (log_frames > restart_frames)
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
        }
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
}

}  // namespace userstat_collector
