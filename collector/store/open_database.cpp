#include "collector/store/database.h"
#include "collector/store/postgres_database.h"
#include "collector/store/schema.h"
#include "collector/store/sqlite_database.h"

namespace userstat_collector {

bool names_postgresql(const std::string& where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::unique_ptr<database> open_database(const std::string& where, store_open mode) {
    std::unique_ptr<database> db =
        names_postgresql(where) ? open_postgresql(where) : open_sqlite(where, mode);
    prepare_schema(*db);
    return db;
}

}  // namespace userstat_collector
