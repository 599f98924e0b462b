#include "collector/store/schema.h"

#include <optional>
#include <string>
#include <vector>

#include "collector/store/back_fill.h"

namespace userstat_collector {
namespace {

// Version 1. The body is kept as it arrived, whatever it holds; PostgreSQL
// keeps the parsed form beside it as jsonb where jsonb takes it. Texts that a
// document leaves out are NULL. `agg` and `machines` are kept up to date at
// commit, so that a report reads them instead of every document; their
// product and version hold '' where the document gave none, since a NULL
// would escape the primary key. `codes` holds each machine code once.
// A step stays as it first ran, since stores of its version were made by it:
// a column that the record's table gains later is a step of its own.
std::string version_1(bool postgresql) {
    const std::string bytes = postgresql ? "BYTEA" : "BLOB";
    // SQLite keeps the small count tables in their key's own B-tree.
    const std::string clustered = postgresql ? "" : " WITHOUT ROWID";
    return "CREATE TABLE documents ("
           " id " +
           bytes +
           " PRIMARY KEY,"
           " body " +
           bytes + " NOT NULL," + (postgresql ? " body_json JSONB," : "") +
           " parse_error TEXT,"
           " posts BIGINT NOT NULL,"
           " first_received BIGINT NOT NULL,"
           " last_received BIGINT NOT NULL,"
           " day TEXT NOT NULL,"
           " sent_at BIGINT, product TEXT, version TEXT, platform TEXT, release_text TEXT,"
           " arch_bits TEXT, source TEXT, products TEXT, install_status TEXT, mode TEXT,"
           " installer_mode TEXT, ui_mode TEXT, lang TEXT, machine_code TEXT, cpu_vendor TEXT,"
           " current_dialog TEXT, visited_dialogs TEXT, install_time TEXT, download_time TEXT);"
           "CREATE TABLE agg ("
           " day TEXT NOT NULL, product TEXT NOT NULL, version TEXT NOT NULL,"
           " dim TEXT NOT NULL, value TEXT NOT NULL, n BIGINT NOT NULL,"
           " PRIMARY KEY (day, product, version, dim, value))" +
           clustered +
           ";"
           "CREATE TABLE machines ("
           " day TEXT NOT NULL, product TEXT NOT NULL, version TEXT NOT NULL,"
           " code TEXT NOT NULL, n BIGINT NOT NULL,"
           " PRIMARY KEY (day, product, version, code))" +
           clustered +
           ";"
           // Every code once, for the distinct count of a report without
           // filters, which would otherwise read every row of machines.
           "CREATE TABLE codes (code TEXT PRIMARY KEY)" +
           clustered + ";";
}

// Version 2. Each time bin of `agg` keeps the smallest and largest time it
// holds, so that percentiles are read between observed times. Rows kept
// before this step have NULL there, and keep NULL when later documents add to
// them: their counts hold times that no extreme describes.
//
// `machines` is keyed by code first. Both engines then count its distinct
// codes in one pass along the key, with or without a filter, and `codes`,
// which cost every new document a second write at a random place, goes.
std::string version_2(bool postgresql) {
    const std::string clustered = postgresql ? "" : " WITHOUT ROWID";
    return "ALTER TABLE agg ADD COLUMN smallest DOUBLE PRECISION;"
           "ALTER TABLE agg ADD COLUMN largest DOUBLE PRECISION;"
           "CREATE TABLE machines_by_code ("
           " code TEXT NOT NULL, day TEXT NOT NULL, product TEXT NOT NULL, version TEXT NOT NULL,"
           " n BIGINT NOT NULL,"
           " PRIMARY KEY (code, day, product, version))" +
           clustered +
           ";"
           "INSERT INTO machines_by_code (code, day, product, version, n)"
           " SELECT code, day, product, version, n FROM machines;"
           "DROP TABLE machines;"
           "ALTER TABLE machines_by_code RENAME TO machines;"
           "DROP TABLE codes;";
}

// Version 3. Retention removes documents by their last receipt and then
// reads the documents kept on each day it touched; the report gives the last
// receipt. Each index spares those a pass over every document. New
// documents land at the end of both, today's day and the latest time.
std::string version_3() {
    return "CREATE INDEX documents_by_last_received ON documents (last_received);"
           "CREATE INDEX documents_by_day ON documents (day);";
}

// Version 4. The count tables follow the documents instead of being written
// with them: `counted_posts` holds how many of a document's posts the counts
// hold, 0 for a document not counted at all, so that a repeat committed
// after its document was counted is still counted once. The follower counts
// those whose posts run ahead, found along an index that holds only them.
// Every document of an older store is in its counts already.
std::string version_4() {
    return "ALTER TABLE documents ADD COLUMN counted_posts BIGINT NOT NULL DEFAULT 0;"
           "UPDATE documents SET counted_posts = posts;"
           "CREATE INDEX documents_uncounted ON documents (id) WHERE counted_posts < posts;";
}

// Version 5. The documents keep the unit return codes, the prerequisites,
// the integration type and the action; a store made before gets them from
// the bodies, and the counts that read them (back_fill_causes).
//
// On PostgreSQL every document enters the index of the uncounted ones and
// leaves it when counted, as a dead entry that only a vacuum takes out; by
// default a vacuum waits for a fifth of the table to change, and at a
// million documents the follower's and the report's reads of that index
// then visit a hundred thousand dead rows each (measured: 300 ms a batch
// during a bulk fill, 7 ms once vacuumed). Vacuumed every 10,000 changed
// rows instead, its cost stays that of the recent pages.
std::string version_5(bool postgresql) {
    return std::string(
               "ALTER TABLE documents ADD COLUMN units_retcodes TEXT;"
               "ALTER TABLE documents ADD COLUMN prereqs TEXT;"
               "ALTER TABLE documents ADD COLUMN integration_type TEXT;"
               "ALTER TABLE documents ADD COLUMN action TEXT;") +
           (postgresql ? "ALTER TABLE documents SET (autovacuum_vacuum_scale_factor = 0,"
                         " autovacuum_vacuum_threshold = 10000);"
                       : "");
}

// Any number that no other program on the same PostgreSQL uses as its
// advisory lock: "userstat" in ASCII.
constexpr std::int64_t schema_lock_key = 0x7573657273746174;

void run_each(database& db, const std::string& script) {
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find(';', start);
        if (end == std::string::npos) end = script.size();
        std::string statement = script.substr(start, end - start);
        if (statement.find_first_not_of(" \n") != std::string::npos) db.execute(statement);
        start = end + 1;
    }
}

int version_in(const std::vector<sql_row>& rows) {
    return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

// The version a store has reached, read without a lock; nullopt where
// there is no schema_version table yet.
std::optional<int> version_read(database& db) {
    try {
        return version_in(db.query("SELECT version FROM schema_version"));
    } catch (const store_unavailable&) {
        throw;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The entries' bodies, which throw as the statements do.
void check_version(database& db, const std::string& store, int oldest) {
    std::optional<int> found = version_read(db);
    if (!found)
        throw std::runtime_error(store +
                                 " holds no collector tables; start the collector on it once to make them");
    if (*found < oldest)
        throw std::runtime_error(store + " was written by an older collector (schema version " +
                                 std::to_string(*found) + "); start the collector once to upgrade it");
    if (*found > schema_version)
        throw std::runtime_error(store + " was written by a newer collector (schema version " +
                                 std::to_string(*found) + ")");
}

void upgrade(database& db, int target, const layout& where) {
    // Almost every open finds the schema done (the dashboard opens the store
    // for each data request): that takes one read, and no lock that the
    // writer would wait for.
    std::optional<int> found = version_read(db);
    if (found && *found >= target && *found <= schema_version) return;
    // Collectors that start together on one new store would each create
    // the tables, and all but one fail on PostgreSQL's catalogue ("IF NOT
    // EXISTS" checks before it creates): each takes the store's schema lock
    // first, held to its commit, so the others find the work done. SQLite's
    // write lock, taken at BEGIN IMMEDIATE, is that lock.
    const bool postgresql = db.is_postgresql();
    db.execute(postgresql ? "BEGIN" : "BEGIN IMMEDIATE");
    try {
        if (postgresql) db.query("SELECT pg_advisory_xact_lock($1)", {schema_lock_key});
        db.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        int have = version_in(db.query("SELECT version FROM schema_version"));
        if (have > schema_version)
            throw std::runtime_error("the store was written by a newer collector (schema " +
                                     std::to_string(have) + ")");
        // Each step starts from the version before it, so a store of any age
        // reaches the newest in one transaction.
        const std::string steps[] = {version_1(postgresql), version_2(postgresql), version_3(), version_4(),
                                     version_5(postgresql)};
        for (int version = have + 1; version <= target; ++version) {
            run_each(db, steps[version - 1]);
            // A new store has no documents to fill.
            if (version == 5 && have > 0) back_fill_causes(db, where);
        }
        if (target > have) {
            db.execute("DELETE FROM schema_version");
            db.execute("INSERT INTO schema_version (version) VALUES ($1)", {std::int64_t{target}});
        }
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
}

}  // namespace

store_outcome<void> check_schema(database& db, const std::string& store, int oldest) {
    return store_call([&] { check_version(db, store, oldest); });
}

store_outcome<void> prepare_schema(database& db, int target, const layout& where) {
    return store_call([&] { upgrade(db, target, where); });
}

}  // namespace userstat_collector
