// One group commit: every document of the group, repeats merged, written in
// one transaction together with the aggregates it changes.
#pragma once

#include <vector>

#include "collector/ingest/prepared_document.h"
#include "collector/store/database.h"

namespace userstat_collector {

struct group_result {
    std::size_t new_documents = 0;
    std::size_t repeats = 0;
};

// Throws store_unavailable or std::runtime_error; then nothing of the group
// is stored.
group_result write_group(database& db, const std::vector<const prepared_document*>& group);

}  // namespace userstat_collector
