// The tables, created and upgraded by the program itself: schema_version
// holds the version that the file or database has reached.
#pragma once

#include "collector/layout/layout.h"
#include "collector/store/database.h"

namespace userstat_collector {

inline constexpr int schema_version = 5;

// Creates the tables of a new store, or upgrades an older one, to `target`
// (the newest unless a test needs a store as an older collector left it).
// An upgrade reads the values that a step adds from the kept bodies, with
// `where`. Throws std::runtime_error for a store written by a newer collector.
void prepare_schema(database& db, int target = schema_version, const layout& where = shipped_layout());

// For a reader, which never upgrades: throws std::runtime_error with one
// line naming `store` when its schema is missing, newer than this
// collector's or older than `oldest`.
void check_schema(database& db, const std::string& store, int oldest = schema_version);

}  // namespace userstat_collector
