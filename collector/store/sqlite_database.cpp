#include "collector/store/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "collector/store/sqlite_checkpointer.h"
#include "collector/store/sqlite_wal_sync.h"

namespace userstat_collector {
namespace {

class sqlite_database : public database {
  public:
    sqlite_database(const std::string& path, store_open mode) : path_(path) {
        struct stat found {};
        if (mode != store_open::create && stat(path.c_str(), &found) != 0)
            throw std::runtime_error("no store at " + path + ": the file does not exist");
        if (mode == store_open::create) create_private(path);
        try {
            if (mode == store_open::read_only) {
                open_for_reading();
            } else {
                connect(path, SQLITE_OPEN_READWRITE | (mode == store_open::create ? SQLITE_OPEN_CREATE : 0));
                configure();
            }
        } catch (...) {
            release();  // no destructor runs for a constructor that throws
            throw;
        }
    }
    ~sqlite_database() override { release(); }

    bool is_postgresql() const override { return false; }

    // The commit is synced, but to the file this connection holds: if the
    // path now names another file (a restored backup moved over it) or none
    // (deleted), the group is in no store anyone will open again, and its
    // 200 would be a lie. The caller closes this connection and the
    // checkpointer's, so that the old WAL is checkpointed into the old file
    // and removed before anything reopens the path, never replayed into the
    // new one; the checkpointer is not woken for a file that has gone.
    void commit() override {
        execute("COMMIT", {});
        struct stat now {};
        if (!file_at_path(now) || now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino)
            throw store_unavailable(path_ + " was deleted or replaced while open; reopening it");
        if (checkpointer_) checkpointer_->committed();
    }

    void checkpoint_apart() override {
        if (checkpointer_) return;
        query("PRAGMA wal_autocheckpoint=0", {});
        checkpointer_ = std::make_unique<sqlite_checkpointer>(path_);
    }

    // NORMAL: a commit appends to the WAL and returns; the WAL is synced by
    // the object returned, and by every checkpoint before it copies.
    std::shared_ptr<commit_sync> sync_apart() override {
        execute("PRAGMA synchronous=NORMAL", {});
        return std::make_shared<sqlite_wal_sync>(path_, opened_);
    }

    void rollback() noexcept override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

  private:
    // A new store is readable by its owner alone, whatever the umask of the
    // shell that started the collector: made here empty (which SQLite reads
    // as a new database) with mode 0600, and SQLite gives its WAL and
    // shared-memory files the mode of the database file. An existing file
    // keeps its mode; a path that cannot be made is left for SQLite to
    // report.
    static void create_private(const std::string& path) {
        if (path.empty() || path == ":memory:") return;
        int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (made >= 0) close(made);
    }

    void connect(const std::string& name, int flags) {
        int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw store_unavailable("cannot open " + path_ + ": " + why);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
    }

    void configure() {
        // WAL lets reports read while the writer commits; FULL makes every
        // commit durable as it returns, unless the writer syncs apart.
        switch_to_wal();
        execute("PRAGMA synchronous=FULL", {});
        // Fewer, larger checkpoints: each one syncs the database file.
        query("PRAGMA wal_autocheckpoint=8000", {});
        tune_reads();
    }

    void tune_reads() {
        // The writer's inserts land all over the identity index: a larger
        // page cache, and reads through the mapped file instead of a pread
        // for each page, keep them off the system-call path.
        execute("PRAGMA cache_size=-8192", {});
        query("PRAGMA mmap_size=1073741824", {});
        // The file is open now (the pragmas read it): what the path names
        // from here on must stay this file.
        if (!file_at_path(opened_))
            throw store_unavailable("cannot find " + path_ + " just after opening it");
    }

    // A reader changes nothing in the file: no journal mode, no schema. In
    // WAL mode it still needs the -shm file beside it, where readers and the
    // writer agree which commits each may see; SQLite makes it on first use.
    // On a read-only folder (a backup copy, a read-only mount) it cannot,
    // and the file is then opened immutable: without locks, without the
    // WAL, trusting that nothing changes it. That is safe only where no
    // writer has the file open, so it is the fallback and never the first
    // try: a writer in WAL mode keeps a -shm file beside the store for as
    // long as it has it open, so a read-only open that failed where there is
    // no -shm file has no live writer to race. An immutable reader beside a
    // live one could read pages that a checkpoint is halfway through
    // rewriting, and would not see the commits still in the WAL.
    void open_for_reading() {
        connect(uri_of("mode=ro"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        int rc = sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        // A WAL store whose -shm file cannot be made is "read-only" when
        // there is no -wal either, and "cannot open" when there is one.
        const bool no_shm_made = (rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN;
        struct stat beside {};
        if (no_shm_made && stat((path_ + "-shm").c_str(), &beside) != 0) {
            // Commits in a -wal file would be left out without a word.
            if (stat((path_ + "-wal").c_str(), &beside) == 0 && beside.st_size > 0)
                throw store_unavailable("cannot read " + path_ +
                                        ": its -wal file holds commits, and without a -shm file, which "
                                        "this folder cannot take, they cannot be read; copy the store "
                                        "with its -wal file into a writable folder");
            release();
            connect(uri_of("immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        } else if (rc != SQLITE_OK) {
            fail(rc, "SELECT COUNT(*) FROM sqlite_master");
        }
        tune_reads();
    }

    // The path as an SQLite URI with `parameter`: the bytes that a URI gives
    // a meaning of their own are written as %HH, and an absolute path gets
    // an empty authority, so that one that begins with "//" stays a path.
    std::string uri_of(const char* parameter) const {
        std::string uri = path_.rfind('/', 0) == 0 ? "file://" : "file:";
        for (char c : path_) {
            if (c == '%' || c == '?' || c == '#') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
                uri += escaped;
            } else {
                uri += c;
            }
        }
        return uri + "?" + parameter;
    }

    // Turning a new file to WAL takes its lock without waiting through the
    // busy handler, so a second collector opening the same new file at the
    // same moment is told "locked" at once: it tries again for as long as
    // the busy timeout.
    void switch_to_wal() {
        for (int attempt = 0; attempt < 500; ++attempt) {
            int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if ((rc & 0xff) != SQLITE_BUSY) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        query("PRAGMA journal_mode=WAL", {});  // once more, to report what stopped it
    }

    void release() noexcept {
        checkpointer_.reset();
        for (auto& cached : statements_) sqlite3_finalize(cached.second);
        statements_.clear();
        sqlite3_close(db_);
        db_ = nullptr;
    }

    bool file_at_path(struct stat& found) const { return stat(path_.c_str(), &found) == 0; }

    [[noreturn]] void fail(int rc, const std::string& sql) {
        std::string why = std::string(sqlite3_errmsg(db_)) + " (in: " + sql.substr(0, 60) + ")";
        int primary = rc & 0xff;
        if (primary == SQLITE_READONLY || primary == SQLITE_FULL || primary == SQLITE_IOERR ||
            primary == SQLITE_CANTOPEN || primary == SQLITE_BUSY || primary == SQLITE_LOCKED ||
            primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_PERM)
            throw store_unavailable(why);
        throw std::runtime_error(why);
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        auto found = statements_.find(sql);
        if (found != statements_.end()) return found->second;
        // $N as SQLite's ?N: the same number, bound by index, where a name
        // would be looked up along the statement's list of names.
        std::string numbered = sql;
        for (std::size_t at = 0; (at = numbered.find('$', at)) != std::string::npos; ++at)
            if (at + 1 < numbered.size() && numbered[at + 1] >= '0' && numbered[at + 1] <= '9')
                numbered[at] = '?';
        sqlite3_stmt* statement = nullptr;
        int rc =
            sqlite3_prepare_v2(db_, numbered.c_str(), static_cast<int>(numbered.size()), &statement, nullptr);
        if (rc != SQLITE_OK) fail(rc, sql);
        // Only the statements of the write and report paths repeat; a
        // multi-row statement of another width is used once.
        if (statements_.size() < 64)
            statements_.emplace(sql, statement);
        else
            temporary_ = statement;
        return statement;
    }

    void run(const std::string& sql, const std::vector<sql_value>& params,
             std::vector<sql_row>* rows) override {
        sqlite3_stmt* statement = prepared(sql);
        struct finish {
            sqlite_database& self;
            sqlite3_stmt* statement;
            ~finish() {
                sqlite3_reset(statement);
                sqlite3_clear_bindings(statement);
                if (statement == self.temporary_) {
                    sqlite3_finalize(statement);
                    self.temporary_ = nullptr;
                }
            }
        } finisher{*this, statement};
        for (std::size_t i = 0; i < params.size(); ++i) {
            int index = static_cast<int>(i + 1);
            if (index > sqlite3_bind_parameter_count(statement)) break;
            const sql_value& value = params[i];
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::monostate>(value)) {
                rc = sqlite3_bind_null(statement, index);
            } else if (auto* number = std::get_if<std::int64_t>(&value)) {
                rc = sqlite3_bind_int64(statement, index, *number);
            } else if (auto* text = std::get_if<std::string>(&value)) {
                rc = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC,
                                         SQLITE_UTF8);
            } else {
                const std::string& bytes = std::get<blob>(value).bytes;
                rc = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
            }
            if (rc != SQLITE_OK) fail(rc, sql);
        }
        for (;;) {
            int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) fail(rc, sql);
            if (!rows) continue;
            sql_row row;
            int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(statement, c) == SQLITE_NULL) {
                    row.emplace_back(std::nullopt);
                } else {
                    const void* data = sqlite3_column_blob(statement, c);
                    int size = sqlite3_column_bytes(statement, c);
                    row.emplace_back(
                        std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)));
                }
            }
            rows->push_back(std::move(row));
        }
    }

    std::string path_;
    struct stat opened_ {};
    sqlite3* db_ = nullptr;
    std::unique_ptr<sqlite_checkpointer> checkpointer_;
    std::map<std::string, sqlite3_stmt*> statements_;
    sqlite3_stmt* temporary_ = nullptr;
};

}  // namespace

std::unique_ptr<database> open_sqlite(const std::string& path, store_open mode) {
    // SQLite's memory statistics take a process-wide lock on every
    // allocation, and the writer allocates for every value it binds.
    // Nothing reads them. Set once, before the first connection.
    static const bool configured = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
    (void)configured;
    return std::make_unique<sqlite_database>(path, mode);
}

}  // namespace userstat_collector
