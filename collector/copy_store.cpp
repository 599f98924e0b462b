/*
 * Carries documents from one store to another in batches of up to 500, walking the source by id.
 * next_documents reads a batch and prepares it with the destination's layout, and write_group
 * takes it as pointers; the id of the batch's last row tells the next read where to start. A
 * failure of either store ends the copy and is returned as the outcome. count_all runs once, after
 * the last batch.
 */
#include "collector/copy_store.h"

#include <memory>
#include <optional>
#include <vector>

#include "collector/store/count_follower.h"
#include "collector/store/database.h"
#include "collector/store/write_group.h"

namespace userstat_collector {

namespace {

// The next documents of the source in the order of their ids, from after
// `after` (from the first when it is nullopt), prepared with `where`; `after`
// becomes the last one's id.
std::vector<prepared_document> next_documents(database& source, std::optional<std::string>& after,
                                              const layout& where) {
    const std::string columns = "SELECT id, body, posts, first_received, last_received FROM documents";
    // Seeking past the last id, unlike an OFFSET, does not shift when earlier rows come or go.
    // ORDER BY id is what makes the last row's id a valid place to resume.
    std::vector<sql_row> rows =
        after ? source.query(columns + " WHERE id > $1 ORDER BY id LIMIT 500", {blob{*after}})
              : source.query(columns + " ORDER BY id LIMIT 500");
    std::vector<prepared_document> documents;
    documents.reserve(rows.size());
    for (const sql_row& row : rows) {
        // The indexes follow the order of the SELECT's columns. A null body becomes empty text, a
        // null post count 1 and a null time 0.
        prepared_document d = prepare_document(row[1].value_or(""), std::stoll(row[3].value_or("0")), where);
        d.posts = std::stoll(row[2].value_or("1"));
        d.last_received = std::stoll(row[4].value_or("0"));
        documents.push_back(std::move(d));
    }
    // An empty page leaves `after` as it was; copy_store takes such a page as the end.
    if (!rows.empty()) after = *rows.back()[0];
    return documents;
}

}  // namespace

store_outcome<std::size_t> copy_store(const std::string& from, const std::string& to, const layout& where,
                                      bool merge) {
    store_outcome<std::unique_ptr<database>> source = open_database(from, store_open::read_only, 1);
    if (!source) return source.fault();
    store_outcome<std::unique_ptr<database>> destination =
        open_database(to, store_open::create, std::nullopt, where);
    if (!destination) return destination.fault();
    database& into = **destination.value;
    store_outcome<bool> holds =
        store_call([&] { return !into.query("SELECT 1 FROM documents LIMIT 1").empty(); });
    if (!holds) return holds.fault();
    if (!merge && *holds.value)
        return store_failure{
            store_fault::refused,
            "the destination already holds documents: copy into an empty store, or add --merge to add the "
            "source's posts to it (a document in both then counts the source's posts as repeats)"};
    std::size_t copied = 0;
    std::optional<std::string> after;
    // With 1,200 documents the rounds take 500, 500 and 200, and a fourth, empty read ends the
    // loop.
    for (;;) {
        store_outcome<std::vector<prepared_document>> documents =
            store_call([&] { return next_documents(**source.value, after, where); });
        if (!documents) return documents.fault();
        if (documents.value->empty()) break;
        // The pointers lead into `documents`, which lasts until the end of this round, so
        // write_group must be done with them when it returns.
        std::vector<const prepared_document*> group;
        for (const auto& d : *documents.value) group.push_back(&d);
        store_outcome<group_result> written = write_group(into, group);
        if (!written) return written.fault();
        copied += group.size();
    }
    // The copy's counts are in place when it ends, as a collector's are
    // once it has stopped.
    store_outcome<std::size_t> counted = count_all(into);
    if (!counted) return counted.fault();
    return copied;
}

}  // namespace userstat_collector
