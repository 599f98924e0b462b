// Retention: documents last received before a day leave the store, and what
// each added to the count tables leaves with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "collector/store/database.h"

namespace userstat_collector {

struct prune_result {
    std::size_t documents = 0;  // removed
    std::int64_t posts = 0;     // their posts, repeats included
    bool more = false;          // a batch was full: documents before the day may remain
};

// Removes at most `batch` documents last received before `day` (YYYY-MM-DD,
// UTC midnight) and, in the same transaction, takes their counts off the
// aggregates on each document's own day; rows that reach zero go, and the
// smallest and largest time of a bin that lost its extreme are read again
// from the documents kept. Each batch leaves counts that equal those of a
// store that only ever received the documents kept. Refuses a day that is
// not one; on any failure nothing of the batch is removed.
store_outcome<prune_result> prune_batch(database& db, const std::string& day, std::size_t batch = 1000);

// Batches until none is left; a failure keeps the batches before it removed.
store_outcome<prune_result> prune_before(database& db, const std::string& day);

// The day before which keeping `keep_days` days removes documents at `now`:
// today (UTC) and the `keep_days` days before it are kept.
std::string first_day_kept(int keep_days, std::int64_t now);

}  // namespace userstat_collector
