#include "collector/store/sqlite_wal_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace userstat_collector {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw store_unavailable("cannot " + what + " " + path + ": " + std::strerror(errno));
}

// fsync, or fdatasync for a file's data and the size that reads it back,
// of the file or folder at `path`.
void sync_path(const std::string& path, int flags, bool data_only) {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) fail("open", path);
    int rc = data_only ? fdatasync(fd) : fsync(fd);
    int saved = errno;
    close(fd);
    errno = saved;
    if (rc != 0) fail("sync", path);
}

}  // namespace

sqlite_wal_sync::sqlite_wal_sync(std::string path, const struct stat& opened)
    : path_(std::move(path)), wal_path_(path_ + "-wal"), database_(opened) {
    std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
}

sqlite_wal_sync::~sqlite_wal_sync() {
    if (wal_ >= 0) close(wal_);
}

// A commit's frames are either still in the WAL that the path names now, or
// a checkpoint has copied them into the database file and synced it, the
// only way they can have left it: SQLite writes the WAL from its beginning
// again (after a RESTART checkpoint, or a passive one that copied it all)
// only once a checkpoint has synced the database file, and deletes it only
// when the last connection closes, after such a checkpoint. So one sync of
// the WAL at the path makes every commit before it durable.
void sqlite_wal_sync::sync_now() {
    struct stat now {};
    if (stat(path_.c_str(), &now) != 0 || !same_file(now, database_))
        throw store_unavailable(path_ + " was deleted or replaced before its commits were synced");
    if (stat(wal_path_.c_str(), &now) != 0) {
        if (errno != ENOENT) fail("find", wal_path_);
        sync_database_file();
        return;
    }
    if (wal_ >= 0 && same_file(now, wal_opened_)) {
        if (fdatasync(wal_) != 0) {
            close(wal_);
            wal_ = -1;  // opened again, with the folder, by the next sync
            fail("sync", wal_path_);
        }
        return;
    }
    // A WAL this has not synced before: SQLite made it anew (after the last
    // connection closed) or the writer reopened the store. Its name in the
    // folder must reach the disk too, and with it the old one's removal.
    if (wal_ >= 0) close(wal_);
    wal_ = open(wal_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (wal_ < 0) fail("open", wal_path_);
    if (fstat(wal_, &wal_opened_) != 0 || fdatasync(wal_) != 0) {
        close(wal_);
        wal_ = -1;
        fail("sync", wal_path_);
    }
    try {
        sync_folder();
    } catch (...) {
        close(wal_);
        wal_ = -1;
        throw;
    }
}

// No WAL at the path: the last connection has checkpointed it into the
// database file, synced, and deleted it. Synced once more, cheaply, so that
// what this answers for never rests on that reasoning alone.
void sqlite_wal_sync::sync_database_file() { sync_path(path_, O_RDONLY, true); }

void sqlite_wal_sync::sync_folder() { sync_path(folder_, O_RDONLY | O_DIRECTORY, false); }

}  // namespace userstat_collector
