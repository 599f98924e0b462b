// Copies every document of one store into another (SQLite to PostgreSQL,
// say), with its posts and times; the columns and aggregates are made anew
// with the destination's layout. A document already there is counted as
// repeated posts, so a copy that was cut short can be run again only into an
// empty store.
#pragma once

#include <cstddef>
#include <string>

#include "collector/layout/layout.h"

namespace userstat_collector {

std::size_t copy_store(const std::string& from, const std::string& to, const layout& where);

}  // namespace userstat_collector
