#include "collector/store/count_follower.h"

#include <string>
#include <vector>

namespace userstat_collector {
namespace {

const std::string tail_where = " WHERE counted_posts < posts";
// A part of the tail, read along the index of the uncounted documents. The
// order is what makes PostgreSQL take that index: its planner cannot
// estimate one column against another and guesses a third of the table,
// so for a LIMIT alone it reads the whole table (900 ms at a million
// documents, for a tail that is empty) where the index takes 5 ms.
const std::string tail_part = tail_where + " ORDER BY id LIMIT $1";

// The extreme of a bin after an upsert, in SQL both engines share (a CASE in
// place of SQLite's scalar min/max or PostgreSQL's LEAST/GREATEST). A row
// without an extreme keeps none: its count holds times that none describes.
std::string kept_extreme(const std::string& column, const char* beyond) {
    const std::string kept = "agg." + column, added = "excluded." + column;
    return "CASE WHEN " + kept + " IS NULL OR " + added + " IS NULL THEN NULL WHEN " + added + " " + beyond +
           " " + kept + " THEN " + added + " ELSE " + kept + " END";
}

// PostgreSQL gets multi-row upserts, a few hundred rows each, since every
// statement is a round trip; it refuses one that touches a key twice, which
// the maps already rule out. SQLite runs in the process: one prepared
// single-row statement, reused, costs less than preparing a wide one whose
// width changes with every batch. Rows go in key order, so that two
// followers, or a follower and retention, lock them in the same order.
// A row's values are given in the order of `columns`; a row with more or
// fewer is refused by the database, never cut or padded.
template <class Map, class RowValues>
void upsert_rows(database& db, std::vector<sql_statement>& statements, const std::string& table,
                 const std::vector<std::string>& columns, const std::string& conflict, const Map& rows,
                 RowValues row_values) {
    const std::size_t rows_per_statement = db.is_postgresql() ? 200 : 1;
    std::string head = "INSERT INTO " + table + " (";
    for (std::size_t c = 0; c < columns.size(); ++c) head += (c ? ", " : "") + columns[c];
    head += ")";
    auto row = rows.begin();
    while (row != rows.end()) {
        std::string sql = head + " VALUES ";
        std::vector<sql_value> params;
        for (std::size_t n = 0; n < rows_per_statement && row != rows.end(); ++n, ++row) {
            std::vector<sql_value> values = row_values(*row);
            sql += n ? ", (" : "(";
            for (std::size_t c = 0; c < values.size(); ++c) {
                params.push_back(std::move(values[c]));
                sql += (c ? ", $" : "$") + std::to_string(params.size());
            }
            sql += ")";
        }
        statements.push_back({sql + " " + conflict, std::move(params)});
    }
}

}  // namespace

void add_counts(database& db, std::vector<sql_statement>& statements, const stored_counts& counts) {
    upsert_rows(db, statements, "agg",
                {"day", "product", "version", "dim", "value", "n", "smallest", "largest"},
                "ON CONFLICT (day, product, version, dim, value) DO UPDATE SET n = agg.n + excluded.n,"
                " smallest = " +
                    kept_extreme("smallest", "<") + ", largest = " + kept_extreme("largest", ">"),
                counts.deltas, [](const auto& row) {
                    const aggregate_key& k = row.first;
                    const aggregate_delta& d = row.second;
                    return std::vector<sql_value>{k.day,
                                                  k.product,
                                                  k.version,
                                                  k.dim,
                                                  k.value,
                                                  d.n,
                                                  seconds_value(d.smallest),
                                                  seconds_value(d.largest)};
                });
    upsert_rows(db, statements, "machines", {"code", "day", "product", "version", "n"},
                "ON CONFLICT (code, day, product, version) DO UPDATE SET n = machines.n + excluded.n",
                counts.machines, [](const auto& row) {
                    const auto& [code, day, product, version] = row.first;
                    return std::vector<sql_value>{code, day, product, version, row.second};
                });
}

namespace {

std::int64_t tail_length(database& db) {
    auto rows = db.query("SELECT COUNT(*) FROM documents" + tail_where);
    return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

count_result count_tail(database& db, std::size_t batch) {
    count_result result;
    // SQLite's write lock from the start: a deferred transaction that read
    // first could not take it once another writer had committed.
    db.execute(db.is_postgresql() ? "BEGIN" : "BEGIN IMMEDIATE");
    try {
        // The posts read here stay what they are until the commit: SQLite
        // holds its one write lock, and PostgreSQL's row lock makes a repeat
        // committed meanwhile wait, to be counted by the next batch.
        auto rows =
            db.query(std::string("SELECT id, counted_posts, ") + counted_columns() + " FROM documents" +
                         tail_part + (db.is_postgresql() ? " FOR UPDATE SKIP LOCKED" : ""),
                     {static_cast<std::int64_t>(batch)});
        stored_counts counts;
        // PostgreSQL gets them all in one pipeline.
        std::vector<sql_statement> statements;
        for (sql_row& row : rows) {
            const std::string id = row[0].value_or("");
            const std::int64_t counted = row[1] ? std::stoll(*row[1]) : 0;
            row.erase(row.begin(), row.begin() + 2);
            const std::int64_t posts = posts_of(row);
            add_stored_posts(counts, row, counted, posts);
            statements.push_back(
                {"UPDATE documents SET counted_posts = $2 WHERE id = $1", {blob{id}, posts}});
        }
        add_counts(db, statements, counts);
        db.run_all(statements);
        result.documents = rows.size();
        result.left = tail_length(db);
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return result;
}

}  // namespace

store_outcome<count_result> count_batch(database& db, std::size_t batch) {
    return store_call([&] { return count_tail(db, batch); });
}

store_outcome<std::size_t> count_all(database& db) {
    std::size_t counted = 0;
    for (;;) {
        store_outcome<count_result> one = count_batch(db);
        if (!one) return one.fault();
        counted += one.value->documents;
        // Documents that another collector holds claimed are counted by it.
        if (one.value->left == 0 || one.value->documents == 0) return counted;
    }
}

uncounted read_uncounted(database& db, std::size_t limit) {
    uncounted tail;
    for (const sql_row& row :
         db.query(std::string("SELECT ") + counted_columns() + ", counted_posts FROM documents" + tail_part,
                  {static_cast<std::int64_t>(limit)})) {
        add_stored_posts(tail.counts, row, row.back() ? std::stoll(*row.back()) : 0, posts_of(row));
        ++tail.documents;
    }
    if (tail.documents == static_cast<std::int64_t>(limit)) {
        const std::int64_t read = tail.documents;
        tail.documents = tail_length(db);
        tail.left_out = tail.documents - read;
    }
    return tail;
}

}  // namespace userstat_collector
