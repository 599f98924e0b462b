#include "collector/store/database.h"
#include "collector/store/postgres_database.h"
#include "collector/store/schema.h"
#include "collector/store/sqlite_database.h"

namespace userstat_collector {

bool names_postgresql(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<database> open_database(const std::string& where, store_open mode,
                                        std::optional<int> oldest_read, const layout& fields) {
    std::unique_ptr<database> db =
        names_postgresql(where) ? open_postgresql(where, mode) : open_sqlite(where, mode);
    if (mode != store_open::read_only)
        prepare_schema(*db, schema_version, fields);
    else  // a URI can hold a password: the message names the engine instead
        check_schema(*db, names_postgresql(where) ? "the PostgreSQL store" : where,
                     oldest_read.value_or(schema_version));
    return db;
}

}  // namespace userstat_collector
