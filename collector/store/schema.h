// The tables, created and upgraded by the program itself: schema_version
// holds the version that the file or database has reached.
#pragma once

#include "collector/layout/layout.h"
#include "collector/store/database.h"

namespace userstat_collector {

inline constexpr int schema_version = 5;

// Creates the tables of a new store, or upgrades an older one, to `target`
// (the newest unless a test needs a store as an older collector left it).
// Refuses a store written by a newer collector; then nothing is changed.
// An upgrade reads the values that a step adds from the kept bodies, with
// `where`.
store_outcome<void> prepare_schema(database& db, int target = schema_version,
                                   const layout& where = shipped_layout());

// For a reader, which never upgrades: refuses with one line naming `store`
// a store whose schema is missing, newer than this collector's or older
// than `oldest`.
store_outcome<void> check_schema(database& db, const std::string& store, int oldest = schema_version);

}  // namespace userstat_collector
