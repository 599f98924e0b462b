// The tables, created and upgraded by the program itself: schema_version
// holds the version that the file or database has reached.
#pragma once

#include "collector/store/database.h"

namespace userstat_collector {

inline constexpr int schema_version = 2;

// Creates the tables of a new store, or upgrades an older one, to `target`
// (the newest unless a test needs a store as an older collector left it).
// Throws std::runtime_error for a store written by a newer collector.
void prepare_schema(database& db, int target = schema_version);

}  // namespace userstat_collector
