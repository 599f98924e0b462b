// The one small interface in front of both engines: SQL text in the subset
// that SQLite and PostgreSQL share, with $1, $2 ... parameters, run on one
// connection. Everything above it is written once.
//
// The store's error boundary: its statements (execute, query, run_all,
// begin, commit) throw, store_unavailable or std::runtime_error, so that a
// store entry's body reads as the transaction it is and one catch rolls it
// back. Every public entry of the store (open_database, the schema, the
// write of a group, the follower, retention's removal) catches that once
// and answers a store_outcome with its kind (store_outcome.h); no exception
// leaves them. Only a caller that runs statements of its own on a connection
// (the report, the copy reading its source) meets the throws, and answers
// through store_call too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "collector/layout/layout.h"
#include "collector/store/store_outcome.h"

namespace userstat_collector {

struct blob {
    std::string bytes;
};

using sql_value = std::variant<std::monostate, std::int64_t, std::string, blob>;
using sql_row = std::vector<std::optional<std::string>>;  // bytes of each cell, nullopt for NULL

// Makes durable what a writer's commits have written, on a thread of the
// writer's own; never called twice at once.
class commit_sync {
  public:
    virtual ~commit_sync() = default;
    // Answers once every commit made before the call is durable; unavailable
    // when it cannot say so.
    store_outcome<void> sync() {
        return store_call([this] { sync_now(); });
    }

  protected:
    // The same, throwing store_unavailable.
    virtual void sync_now() = 0;
};

// One statement and its parameters, for run_all.
struct sql_statement {
    std::string sql;
    std::vector<sql_value> params;
};

class database {
  public:
    virtual ~database() = default;
    virtual bool is_postgresql() const = 0;
    void execute(const std::string& sql, const std::vector<sql_value>& params = {}) {
        run(sql, params, nullptr);
    }
    std::vector<sql_row> query(const std::string& sql, const std::vector<sql_value>& params = {}) {
        std::vector<sql_row> rows;
        run(sql, params, &rows);
        return rows;
    }
    // Runs the statements in order and gives each one's rows; the first
    // that fails throws as run() does, and none after it runs. PostgreSQL
    // sends them all before it reads an answer, a few round trips for the
    // lot instead of one each; SQLite runs them one by one.
    virtual std::vector<std::vector<sql_row>> run_all(const std::vector<sql_statement>& statements) {
        std::vector<std::vector<sql_row>> rows(statements.size());
        for (std::size_t i = 0; i < statements.size(); ++i)
            run(statements[i].sql, statements[i].params, &rows[i]);
        return rows;
    }
    void begin() { execute("BEGIN"); }
    virtual void commit() { execute("COMMIT"); }
    // For the one long-lived writer: the engine's own housekeeping (SQLite's
    // WAL checkpoints) moves out of its commits. Nothing for PostgreSQL.
    virtual void checkpoint_apart() {}
    // For the same writer: its commits return once written, before they are
    // durable, and the object returned makes them durable; it outlives the
    // connection. nullptr where each commit is durable as it returns
    // (PostgreSQL).
    virtual std::shared_ptr<commit_sync> sync_apart() { return nullptr; }
    // Never throws: it runs after a failure, on a connection that may be gone.
    virtual void rollback() noexcept = 0;

  protected:
    // One statement with its parameters bound; its rows go to `rows` unless
    // that is null. Throws store_unavailable when the store cannot take it
    // now, std::runtime_error when the engine refuses the statement itself.
    virtual void run(const std::string& sql, const std::vector<sql_value>& params,
                     std::vector<sql_row>* rows) = 0;
};

// Only the writer may make a new SQLite file: a reader that made one would
// show an empty store where the operator mistyped a path or moved the file.
// A reader (the report, the dashboard, the source of a copy) opens it
// `read_only`: it runs only SELECT, so that a role granted nothing more, or
// a copy on a read-only folder, can be read, and never changes the schema.
enum class store_open { create, existing, read_only };

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is
// the path of an SQLite file. Creates or upgrades the schema, except
// `read_only`, which refuses with one line a store whose schema is newer
// than this collector's or older than `oldest_read` (by default its own; a
// copy reads only the documents, which every version holds). Unavailable
// when the store cannot be reached or written; refused, naming the path,
// when `existing` or `read_only` finds no file there. An upgrade reads what
// it adds to the documents from their bodies with `fields` (the templates'
// layout).
store_outcome<std::unique_ptr<database>> open_database(const std::string& where,
                                                       store_open mode = store_open::create,
                                                       std::optional<int> oldest_read = std::nullopt,
                                                       const layout& fields = shipped_layout());

// The one long-lived writer's store: opened as open_database does, with the
// engine's housekeeping and the sync of its commits moved apart
// (checkpoint_apart, sync_apart).
struct writer_store {
    std::unique_ptr<database> db;
    std::shared_ptr<commit_sync> sync;  // nullptr where each commit is durable as it returns
};
store_outcome<writer_store> open_writer_store(const std::string& where,
                                              const layout& fields = shipped_layout());

bool names_postgresql(const std::string& where);

}  // namespace userstat_collector
