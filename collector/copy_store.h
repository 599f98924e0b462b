// Copies every document of one store into another (SQLite to PostgreSQL,
// say), with its posts and times; the columns and aggregates are made anew
// with the destination's layout. A destination that already holds documents
// is refused unless `merge`: then a document already there keeps its
// columns, counts and first receipt, its posts rise by the source's posts of
// it, counted as repeats, and its last receipt becomes the later one. So a
// copy run twice into one store, or one cut short and run again, counts the
// posts it copies again. Answers how many documents it copied, or the first
// failure of either store; the batches written before it stay written.
#pragma once

#include <cstddef>
#include <string>

#include "collector/layout/layout.h"
#include "collector/store/store_outcome.h"

namespace userstat_collector {

store_outcome<std::size_t> copy_store(const std::string& from, const std::string& to, const layout& where,
                                      bool merge = false);

}  // namespace userstat_collector
