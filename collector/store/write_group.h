// One group commit: every document of the group, repeats merged, written in
// one transaction. Its counts are the follower's to add (count_follower.h).
#pragma once

#include <string>
#include <vector>

#include "collector/document/prepared_document.h"
#include "collector/store/database.h"

namespace userstat_collector {

struct group_result {
    std::size_t new_documents = 0;
    std::size_t repeats = 0;
};

// On failure nothing of the group is stored.
store_outcome<group_result> write_group(database& db, const std::vector<const prepared_document*>& group);

// For a group that the store refused for its data (a value too large for an
// index, a number jsonb cannot hold), not for being down: each document in
// a transaction of its own, so that only the one at fault fails. A document
// whose jsonb form is refused is stored again without it. Once the store is
// unavailable, that document and the ones after it are unavailable. One
// outcome for each document, in the group's order: when stored, whether it
// was new or a repeat.
std::vector<store_outcome<group_result>> write_each(database& db,
                                                    const std::vector<const prepared_document*>& group);

}  // namespace userstat_collector
