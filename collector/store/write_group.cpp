#include "collector/store/write_group.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "collector/counts/contributions.h"

namespace userstat_collector {
namespace {

struct merged {
    const prepared_document* first = nullptr;
    std::int64_t posts = 0;
    std::int64_t last_received = 0;
};

sql_value text_or_null(const std::optional<std::string>& text) {
    if (text) return *text;
    return std::monostate{};
}

// A time as text that both engines read back as the same double: the store
// interface has no floating-point parameter, and the column's type converts.
sql_value seconds(const std::optional<double>& value) {
    if (!value) return std::monostate{};
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return std::string(text);
}

// The extreme of a bin after an upsert, in SQL both engines share (a CASE in
// place of SQLite's scalar min/max or PostgreSQL's LEAST/GREATEST). A row
// without an extreme keeps none: its count holds times that none describes.
std::string kept_extreme(const std::string& column, const char* beyond) {
    const std::string kept = "agg." + column, added = "excluded." + column;
    return "CASE WHEN " + kept + " IS NULL OR " + added + " IS NULL THEN NULL WHEN " + added + " " + beyond +
           " " + kept + " THEN " + added + " ELSE " + kept + " END";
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
    if (postgresql) v.push_back(d.fields && d.jsonb_accepts ? sql_value{d.body} : sql_value{});
    return v;
}

// PostgreSQL gets multi-row upserts, a few hundred rows each, since every
// statement is a round trip; it refuses one that touches a key twice, which
// the maps already rule out. SQLite runs in the process: one prepared
// single-row statement, reused, costs less than preparing a wide one whose
// width changes with every group.
template <class Map, class RowValues>
void upsert_rows(database& db, std::vector<sql_statement>& statements, const std::string& head,
                 const std::string& conflict, std::size_t width, const Map& rows, RowValues row_values) {
    const std::size_t rows_per_statement = db.is_postgresql() ? 200 : 1;
    auto row = rows.begin();
    while (row != rows.end()) {
        std::string sql = head + " VALUES ";
        std::vector<sql_value> params;
        for (std::size_t n = 0; n < rows_per_statement && row != rows.end(); ++n, ++row) {
            std::vector<sql_value> values = row_values(*row);
            sql += n ? ", (" : "(";
            for (std::size_t c = 0; c < width; ++c) {
                params.push_back(std::move(values[c]));
                sql += (c ? ", $" : "$") + std::to_string(params.size());
            }
            sql += ")";
        }
        statements.push_back({sql + " " + conflict, std::move(params)});
    }
}

}  // namespace

group_result write_group(database& db, const std::vector<const prepared_document*>& group) {
    std::map<std::string, merged> documents;
    for (const prepared_document* d : group) {
        merged& m = documents[d->id];
        if (!m.first) m.first = d;
        m.posts += d->posts;
        m.last_received = std::max(m.last_received, std::max(d->received, d->last_received));
    }

    group_result result;
    aggregate_deltas deltas;
    // By code, day, product and version: the table's own key order.
    std::map<std::tuple<std::string, std::string, std::string, std::string>, std::int64_t> machines;
    const std::string insert = insert_document_sql(db.is_postgresql());
    db.begin();
    try {
        // The inserts first, together, since what each one found decides
        // what the group's counts and updates are; then those, together.
        std::vector<sql_statement> inserts, changes;
        for (const auto& entry : documents)
            inserts.push_back({insert, document_values(entry.second, db.is_postgresql())});
        const std::vector<std::vector<sql_row>> returned = db.run_all(inserts);
        auto inserted_rows = returned.begin();
        for (const auto& [id, doc] : documents) {
            const prepared_document& d = *doc.first;
            const record* fields = d.fields ? &*d.fields : nullptr;
            bool inserted = !(inserted_rows++)->empty();
            if (inserted) {
                ++result.new_documents;
                for (const auto& [key, delta] : d.counts) deltas[key].add(delta);
                add_repeats(deltas, d.day, fields, doc.posts - 1);
                result.repeats += static_cast<std::size_t>(doc.posts - 1);
                if (fields && fields->machine_code && *fields->machine_code != fallback_machine_code) {
                    ++machines[{count_key(*fields->machine_code), d.day,
                                count_key(fields->product.value_or("")),
                                count_key(fields->version.value_or(""))}];
                }
            } else {
                changes.push_back(
                    {"UPDATE documents SET posts = posts + $2,"
                     " last_received = CASE WHEN last_received < $3 THEN $3 ELSE last_received END WHERE id "
                     "= "
                     "$1",
                     {blob{id}, doc.posts, doc.last_received}});
                add_repeats(deltas, d.day, fields, doc.posts);
                result.repeats += static_cast<std::size_t>(doc.posts);
            }
        }
        upsert_rows(db, changes, "INSERT INTO agg (day, product, version, dim, value, n, smallest, largest)",
                    "ON CONFLICT (day, product, version, dim, value) DO UPDATE SET n = agg.n + excluded.n,"
                    " smallest = " +
                        kept_extreme("smallest", "<") + ", largest = " + kept_extreme("largest", ">"),
                    8, deltas, [](const auto& row) {
                        const aggregate_key& k = row.first;
                        const aggregate_delta& d = row.second;
                        return std::vector<sql_value>{
                            k.day,   k.product, k.version,           k.dim,
                            k.value, d.n,       seconds(d.smallest), seconds(d.largest)};
                    });
        upsert_rows(db, changes, "INSERT INTO machines (code, day, product, version, n)",
                    "ON CONFLICT (code, day, product, version) DO UPDATE SET n = machines.n + excluded.n", 5,
                    machines, [](const auto& row) {
                        const auto& [code, day, product, version] = row.first;
                        return std::vector<sql_value>{code, day, product, version, row.second};
                    });
        db.run_all(changes);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return result;
}

std::vector<document_result> write_each(database& db, const std::vector<const prepared_document*>& group) {
    std::vector<document_result> results(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
        document_result& result = results[i];
        try {
            try {
                result.written = write_group(db, {group[i]});
            } catch (const store_unavailable&) {
                throw;
            } catch (const std::exception&) {
                if (!group[i]->jsonb_accepts || !db.is_postgresql()) throw;
                prepared_document without_jsonb = *group[i];
                without_jsonb.jsonb_accepts = false;
                result.written = write_group(db, {&without_jsonb});
            }
        } catch (const store_unavailable& fault) {
            for (std::size_t rest = i; rest < group.size(); ++rest)
                results[rest] = {write_outcome::unavailable, fault.what(), {}};
            break;
        } catch (const std::exception& fault) {
            result = {write_outcome::refused, fault.what(), {}};
        }
    }
    return results;
}

}  // namespace userstat_collector
