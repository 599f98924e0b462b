#include "collector/copy_store.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "collector/store/count_follower.h"
#include "collector/store/database.h"
#include "collector/store/write_group.h"

namespace userstat_collector {

std::size_t copy_store(const std::string& from, const std::string& to, const layout& where, bool merge) {
    std::unique_ptr<database> source = open_database(from, store_open::read_only, 1);
    std::unique_ptr<database> destination = open_database(to, store_open::create, std::nullopt, where);
    if (!merge && !destination->query("SELECT 1 FROM documents LIMIT 1").empty())
        throw std::runtime_error(
            "the destination already holds documents: copy into an empty store, or add --merge to add the "
            "source's posts to it (a document in both then counts the source's posts as repeats)");
    std::size_t copied = 0;
    std::string after;
    bool first = true;
    for (;;) {
        std::vector<sql_row> rows =
            first ? source->query(
                        "SELECT id, body, posts, first_received, last_received FROM documents"
                        " ORDER BY id LIMIT 500")
                  : source->query(
                        "SELECT id, body, posts, first_received, last_received FROM documents"
                        " WHERE id > $1 ORDER BY id LIMIT 500",
                        {blob{after}});
        first = false;
        if (rows.empty()) break;
        std::vector<prepared_document> documents;
        documents.reserve(rows.size());
        for (const sql_row& row : rows) {
            prepared_document d =
                prepare_document(row[1].value_or(""), std::stoll(row[3].value_or("0")), where);
            d.posts = std::stoll(row[2].value_or("1"));
            d.last_received = std::stoll(row[4].value_or("0"));
            documents.push_back(std::move(d));
        }
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        write_group(*destination, group);
        copied += rows.size();
        after = *rows.back()[0];
    }
    // The copy's counts are in place when it ends, as a collector's are
    // once it has stopped.
    count_all(*destination);
    return copied;
}

}  // namespace userstat_collector
