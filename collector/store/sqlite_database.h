/*
 * Opens an SQLite store behind the shared interface; it creates no tables.
 */
#pragma once

#include <memory>
#include <string>

#include "collector/store/database.h"

namespace userstat_collector {

std::unique_ptr<database> open_sqlite(const std::string& path);

}  // namespace userstat_collector
