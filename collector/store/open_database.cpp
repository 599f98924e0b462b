/*
 * Picks the engine from the prefix of `where`, connects, then prepares the schema or, for a
 * reader, only checks it. The long-lived writer takes the same path and splits off housekeeping
 * and sync last, once the schema stands.
 */
#include "collector/store/database.h"
#include "collector/store/postgres_database.h"
#include "collector/store/schema.h"
#include "collector/store/sqlite_database.h"

namespace userstat_collector {

bool names_postgresql(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

store_outcome<std::unique_ptr<database>> open_database(const std::string& where, store_open mode,
                                                       std::optional<int> oldest_read, const layout& fields) {
    store_outcome<std::unique_ptr<database>> opened = store_call(
        [&] { return names_postgresql(where) ? open_postgresql(where, mode) : open_sqlite(where, mode); });
    if (!opened) return opened;
    database& db = **opened.value;
    store_outcome<void> schema =
        mode != store_open::read_only
            ? prepare_schema(db, schema_version, fields)
            // a URI can hold a password: the message names the engine instead
            : check_schema(db, names_postgresql(where) ? "the PostgreSQL store" : where,
                           oldest_read.value_or(schema_version));
    // Leaving here destroys `opened`, and the connection just made goes with it.
    if (!schema) return schema.fault();
    return opened;
}

store_outcome<writer_store> open_writer_store(const std::string& where, const layout& fields) {
    store_outcome<std::unique_ptr<database>> opened =
        open_database(where, store_open::create, std::nullopt, fields);
    if (!opened) return opened.fault();
    // `made` owns the connection before either call below, so a throw there releases it and is
    // answered as a fault.
    return store_call([&] {
        writer_store made{std::move(*opened.value), nullptr};
        made.db->checkpoint_apart();
        made.sync = made.db->sync_apart();
        return made;
    });
}

}  // namespace userstat_collector
