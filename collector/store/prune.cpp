#include "collector/store/prune.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "collector/counts/contributions.h"
#include "collector/counts/report_filters.h"
#include "collector/store/stored_counts.h"

namespace userstat_collector {
namespace {

std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::stoll(*cell) : 0; }

bool is_time_bin(const std::string& dim) { return dim == "install_time" || dim == "download_time"; }

std::optional<double> extreme(const std::optional<std::string>& cell) {
    if (!cell) return std::nullopt;
    return std::stod(*cell);
}

std::int64_t day_start(const std::string& day) {
    if (!is_day(day)) throw std::runtime_error("not a day as YYYY-MM-DD: \"" + day + "\"");
    std::tm parts{};
    parts.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    parts.tm_mon = std::stoi(day.substr(5, 2)) - 1;
    parts.tm_mday = std::stoi(day.substr(8, 2));
    return static_cast<std::int64_t>(timegm(&parts));
}

const std::string agg_key = "day = $1 AND product = $2 AND version = $3 AND dim = $4 AND value = $5";

std::vector<sql_value> agg_params(const aggregate_key& k) {
    return {k.day, k.product, k.version, k.dim, k.value};
}

// Takes the removed counts off, row by row in key order, as the follower
// adds them, so that two collectors on one PostgreSQL lock rows in the same
// order. Returns the time bins whose smallest or largest time may have been
// one of the removed documents'.
std::set<aggregate_key> take_off(database& db, const stored_counts& removed) {
    std::set<aggregate_key> lost_extreme;
    for (const auto& [key, delta] : removed.deltas) {
        std::vector<sql_value> params = agg_params(key);
        params.push_back(delta.n);
        auto left = db.query("UPDATE agg SET n = n - $6 WHERE " + agg_key + " RETURNING n, smallest, largest",
                             params);
        if (left.empty()) continue;
        if (number(left[0][0]) <= 0) {
            // A store that never received them has no row here at all.
            params.pop_back();
            db.execute("DELETE FROM agg WHERE " + agg_key, params);
            continue;
        }
        // A row without extremes keeps none; one whose extremes lie strictly
        // inside the removed times' keeps them.
        auto smallest = extreme(left[0][1]), largest = extreme(left[0][2]);
        if (is_time_bin(key.dim) && smallest && largest &&
            ((delta.smallest && *delta.smallest <= *smallest) ||
             (delta.largest && *delta.largest >= *largest)))
            lost_extreme.insert(key);
    }
    for (const auto& [key, n] : removed.machines) {
        const auto& [code, day, product, version] = key;
        auto left = db.query(
            "UPDATE machines SET n = n - $5 WHERE code = $1 AND day = $2 AND product = $3 AND version = $4"
            " RETURNING n",
            {code, day, product, version, n});
        if (!left.empty() && number(left[0][0]) <= 0)
            db.execute("DELETE FROM machines WHERE code = $1 AND day = $2 AND product = $3 AND version = $4",
                       {code, day, product, version});
    }
    return lost_extreme;
}

// The extremes of those bins from the documents kept on their days and
// counted: one not counted yet brings its own times when it is. The rows
// are locked by the updates before: on PostgreSQL a document counted
// meanwhile is read here, and one still being counted waits and then
// applies its own time to the extremes written here.
void read_extremes_again(database& db, const std::set<aggregate_key>& bins) {
    std::set<std::string> days;
    for (const aggregate_key& bin : bins) days.insert(bin.day);
    for (const std::string& day : days) {
        // A day can hold many documents: only what places a time in its bin
        // is read, and counted as a record that holds nothing else.
        aggregate_deltas kept;
        for (const sql_row& row :
             db.query("SELECT product, version, install_time, download_time FROM documents"
                      " WHERE day = $1 AND parse_error IS NULL AND counted_posts > 0",
                      {day})) {
            record times;
            times.product = row[0];
            times.version = row[1];
            times.install_time = row[2];
            times.download_time = row[3];
            add_document(kept, day, &times);
        }
        for (auto bin = bins.lower_bound({day, "", "", "", ""}); bin != bins.end() && bin->day == day;
             ++bin) {
            auto found = kept.find(*bin);
            if (found == kept.end() || !found->second.smallest || !found->second.largest) continue;
            std::vector<sql_value> params = agg_params(*bin);
            params.push_back(seconds_value(found->second.smallest));
            params.push_back(seconds_value(found->second.largest));
            db.execute("UPDATE agg SET smallest = $6, largest = $7 WHERE " + agg_key, params);
        }
    }
}

prune_result remove_batch(database& db, const std::string& day, std::size_t batch) {
    const std::int64_t before = day_start(day);
    prune_result result;
    // SQLite's write lock from the start: a deferred transaction that read
    // first could not take it once another writer had committed.
    db.execute(db.is_postgresql() ? "BEGIN" : "BEGIN IMMEDIATE");
    try {
        // The rows as they are deleted: a batch of the follower that counts
        // one of them meanwhile is in the counted posts taken off, and a
        // repeat committed meanwhile keeps the document, whose last receipt
        // it moved.
        auto removed_rows = db.query(std::string("DELETE FROM documents WHERE id IN (SELECT id FROM documents"
                                                 " WHERE last_received < $1 ORDER BY last_received LIMIT $2)"
                                                 " AND last_received < $1 RETURNING ") +
                                         counted_columns() + ", counted_posts",
                                     {before, static_cast<std::int64_t>(batch)});
        // Only the posts that the counts hold come off them: the rest of
        // the tail was never added.
        stored_counts removed;
        for (const sql_row& row : removed_rows) {
            add_stored_posts(removed, row, 0, number(row.back()));
            result.posts += posts_of(row);
        }
        result.documents = removed_rows.size();
        result.more = batch > 0 && removed_rows.size() == batch;
        read_extremes_again(db, take_off(db, removed));
        db.commit();
    } catch (...) {
        db.rollback();
        throw;
    }
    return result;
}

}  // namespace

store_outcome<prune_result> prune_batch(database& db, const std::string& day, std::size_t batch) {
    return store_call([&] { return remove_batch(db, day, batch); });
}

store_outcome<prune_result> prune_before(database& db, const std::string& day) {
    prune_result total;
    do {
        store_outcome<prune_result> one = prune_batch(db, day);
        if (!one) return one;
        total.documents += one.value->documents;
        total.posts += one.value->posts;
        total.more = one.value->more;
    } while (total.more);
    return total;
}

std::string first_day_kept(int keep_days, std::int64_t now) {
    return day_of(std::nullopt, now - static_cast<std::int64_t>(keep_days) * 86400);
}

}  // namespace userstat_collector
