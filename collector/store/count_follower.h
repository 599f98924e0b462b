// The count tables follow the documents: a group is committed without its
// counts, and the follower adds them later, in batches, from the documents
// whose posts run ahead of their counted posts. Each batch records the posts
// it counted in the same transaction as the counts it adds, so that across
// crashes no post is counted twice or never. Until then a report adds those
// documents' counts itself, read from them (the tail).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "collector/store/database.h"
#include "collector/store/stored_counts.h"

namespace userstat_collector {

struct count_result {
    std::size_t documents = 0;  // counted in the batch
    std::int64_t left = 0;      // documents not yet counted when it committed
};

// Counts at most `batch` documents of the tail in one transaction. On
// PostgreSQL the documents are claimed with FOR UPDATE SKIP LOCKED, so that
// the followers of several collectors on one store each count a document of
// the tail once, whichever claims it, and none waits for another's batch.
// On failure nothing of the batch is counted.
store_outcome<count_result> count_batch(database& db, std::size_t batch = 1000);

// The statements that add `counts` to the count tables, in key order.
void add_counts(database& db, std::vector<sql_statement>& statements, const stored_counts& counts);

// Batches until the tail is empty; the documents counted. A failure keeps
// the batches before it counted.
store_outcome<std::size_t> count_all(database& db);

// A report reads at most this many documents of the tail. While the follower
// keeps up the tail is a batch or two; one that has stopped counting must not
// make every report and dashboard view read the whole tail into memory.
inline constexpr std::size_t tail_read_limit = 10000;

// The tail as the caller's transaction sees it: what its first `limit`
// documents add, how many documents it holds and how many of those are left
// out. It runs inside that transaction, which its caller began and rolls
// back, and so throws as the statements do (database.h).
struct uncounted {
    stored_counts counts;
    std::int64_t documents = 0;
    std::int64_t left_out = 0;
};
uncounted read_uncounted(database& db, std::size_t limit = tail_read_limit);

}  // namespace userstat_collector
