/*
 * Writes a group of prepared documents in one transaction. Posts with the same id are first merged
 * into one entry, every entry is then tried as an insert, and those whose id was already stored
 * become updates of the existing row. Errors thrown on the way roll the transaction back and reach
 * the caller as a store_outcome. The one-by-one path reuses the same write with groups of one, so
 * both count new documents and repeats alike.
 */
#include "collector/store/write_group.h"

#include <algorithm>
#include <map>

namespace userstat_collector {
namespace {

// One id's posts within the group. It points into the caller's documents, which must outlive the
// write.
struct merged {
    const prepared_document* first = nullptr;
    std::int64_t posts = 0;
    std::int64_t last_received = 0;
};

sql_value text_or_null(const std::optional<std::string>& text) {
    if (text) return *text;
    return std::monostate{};
}

// The columns of a document's row that the store fills itself, in the
// table's order: the record's text columns follow them, and on PostgreSQL
// the jsonb form last.
struct row_column {
    const char* name;
    sql_value (*value)(const merged& doc);
};

const row_column row_columns[] = {
    {"id", [](const merged& doc) -> sql_value { return blob{doc.first->id}; }},
    {"body", [](const merged& doc) -> sql_value { return blob{doc.first->body}; }},
    {"parse_error",
     [](const merged& doc) {
         const std::string& why = doc.first->parse_error;
         // NULL marks a body that parsed; add_stored_posts reads the record's columns only then.
         return why.empty() ? sql_value{} : sql_value{why};
     }},
    {"posts", [](const merged& doc) -> sql_value { return doc.posts; }},
    {"first_received", [](const merged& doc) -> sql_value { return doc.first->received; }},
    {"last_received", [](const merged& doc) -> sql_value { return doc.last_received; }},
    {"day", [](const merged& doc) -> sql_value { return doc.first->day; }},
    {timestamp_column,
     [](const merged& doc) {
         const std::optional<record>& fields = doc.first->fields;
         return fields && fields->timestamp ? sql_value{*fields->timestamp} : sql_value{};
     }},
};

std::string insert_document_sql(bool postgresql) {
    std::string columns, values;
    std::size_t count = 0;
    auto add = [&](const char* column, const char* cast) {
        // The comma is chosen before count rises, so the first column gets no comma and $1, the
        // second a comma and $2.
        const char* comma = count++ ? ", " : "";
        columns += comma + std::string(column);
        values += comma + ("$" + std::to_string(count)) + cast;
    };
    for (const row_column& column : row_columns) add(column.name, "");
    for (const text_column& text : text_columns) add(text.column, "");
    if (postgresql) add("body_json", "::jsonb");
    return "INSERT INTO documents (" + columns + ") VALUES (" + values +
           ") ON CONFLICT (id) DO NOTHING RETURNING id";
}

// In the order of insert_document_sql's columns.
std::vector<sql_value> document_values(const merged& doc, bool postgresql) {
    const prepared_document& d = *doc.first;
    std::vector<sql_value> v;
    for (const row_column& column : row_columns) v.push_back(column.value(doc));
    for (const text_column& text : text_columns)
        v.push_back(d.fields ? text_or_null((*d.fields).*text.member) : sql_value{});
    // NULL when the body did not parse or its jsonb form is not to be stored; the body column
    // keeps the text either way.
    if (postgresql) v.push_back(d.fields && d.jsonb_accepts ? sql_value{d.body} : sql_value{});
    return v;
}

group_result write_documents(database& db, const std::vector<const prepared_document*>& group) {
    std::map<std::string, merged> documents;
    for (const prepared_document* d : group) {
        merged& m = documents[d->id];
        // The first document in group order supplies the body, day and first_received; later ones
        // add only their posts and a later last_received.
        if (!m.first) m.first = d;
        m.posts += d->posts;
        m.last_received = std::max(m.last_received, std::max(d->received, d->last_received));
    }

    group_result result;
    const std::string insert = insert_document_sql(db.is_postgresql());
    db.begin();
    try {
        // The inserts first, together, since what each one found decides
        // which documents a repeat updates; then those updates, together.
        std::vector<sql_statement> inserts, changes;
        for (const auto& entry : documents)
            inserts.push_back({insert, document_values(entry.second, db.is_postgresql())});
        const std::vector<std::vector<sql_row>> returned = db.run_all(inserts);
        // Results are matched to documents by position, so this loop must walk the map in the
        // order the inserts were built. A conflicting insert returns no row, which is how a stored
        // id is recognised.
        auto inserted_rows = returned.begin();
        for (const auto& [id, doc] : documents) {
            bool inserted = !(inserted_rows++)->empty();
            if (inserted) {
                ++result.new_documents;
                // Three posts of a new id make one new document and two repeats; had the id been
                // stored already, all three would be repeats.
                result.repeats += static_cast<std::size_t>(doc.posts - 1);
            } else {
                // Adds to the stored count instead of replacing it, and the CASE keeps
                // last_received from moving back when an older post arrives late.
                changes.push_back(
                    {"UPDATE documents SET posts = posts + $2,"
                     " last_received = CASE WHEN last_received < $3 THEN $3 ELSE last_received END WHERE id "
                     "= $1",
                     {blob{id}, doc.posts, doc.last_received}});
                result.repeats += static_cast<std::size_t>(doc.posts);
            }
        }
        db.run_all(changes);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return result;
}

}  // namespace

store_outcome<group_result> write_group(database& db, const std::vector<const prepared_document*>& group) {
    return store_call([&] { return write_documents(db, group); });
}

std::vector<store_outcome<group_result>> write_each(database& db,
                                                    const std::vector<const prepared_document*>& group) {
    std::vector<store_outcome<group_result>> results;
    results.reserve(group.size());
    for (const prepared_document* document : group) {
        store_outcome<group_result> written = write_group(db, {document});
        // An unavailable store is not retried here, since dropping the jsonb form would not help.
        // The retry works on a copy, so the caller's document keeps its flag.
        if (!written && !written.unavailable() && document->jsonb_accepts && db.is_postgresql()) {
            prepared_document without_jsonb = *document;
            without_jsonb.jsonb_accepts = false;
            written = write_group(db, {&without_jsonb});
        }
        if (written.unavailable()) {
            // With five documents and the third unavailable, two results are already held and the
            // resize appends three copies of this outcome. This also covers a store that became
            // unavailable during the retry.
            results.resize(group.size(), written);  // this document and the ones after it
            break;
        }
        results.push_back(std::move(written));
    }
    return results;
}

}  // namespace userstat_collector
