/*
 * Hands out a PostgreSQL connection as a `database`, throwing when it cannot connect.
 */
#pragma once

#include <memory>
#include <string>

#include "collector/store/database.h"

namespace userstat_collector {

std::unique_ptr<database> open_postgresql(const std::string& uri, store_open mode = store_open::create);

}  // namespace userstat_collector
