#include "collector/report/summary.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>

#include "collector/counts/contributions.h"
#include "collector/counts/machine_estimate.h"
#include "collector/counts/time_buckets.h"
#include "collector/report/periods.h"
#include "collector/report/shares.h"
#include "collector/store/count_follower.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// The rows a report reads, and the filters' condition on them. Where
// documents are not yet counted, their counts stand beside the kept ones as
// rows of the same tables, passed in one JSON parameter ($1) and read by the
// engine, so that it ranks and sums them with the rest exactly as it will
// once they are counted.
struct where_clause {
    std::string sql;
    std::vector<sql_value> params;
    std::string with;  // the tail's common table expressions, when it has documents
    std::string agg = "agg", machines = "machines";
};

// The tail's rows, read from the parameter by each engine's JSON functions.
std::string tail_tables(bool postgresql) {
    const std::string agg_columns = "day, product, version, dim, value, n, smallest, largest";
    const std::string machines_columns = "code, day, product, version";
    auto rows = [&](const char* list, const std::string& columns, const std::string& typed) {
        if (postgresql)
            return "SELECT " + columns + " FROM json_to_recordset(($1::json)->'" + list + "') AS t(" + typed +
                   ")";
        std::string select;
        std::size_t start = 0;
        while (start < columns.size()) {
            std::size_t end = columns.find(", ", start);
            if (end == std::string::npos) end = columns.size();
            const std::string column = columns.substr(start, end - start);
            select += (select.empty() ? "" : ", ") + ("json_extract(value, '$." + column + "') AS ") + column;
            start = end + 2;
        }
        return "SELECT " + select + " FROM json_each($1, '$." + list + "')";
    };
    return "tail_agg AS (" +
           rows("agg", agg_columns,
                "day TEXT, product TEXT, version TEXT, dim TEXT, value TEXT, n BIGINT,"
                " smallest DOUBLE PRECISION, largest DOUBLE PRECISION") +
           "), all_agg AS (SELECT " + agg_columns + " FROM agg UNION ALL SELECT " + agg_columns +
           " FROM tail_agg), tail_machines AS (" +
           rows("machines", machines_columns, "code TEXT, day TEXT, product TEXT, version TEXT") +
           "), all_machines AS (SELECT " + machines_columns + " FROM machines UNION ALL SELECT " +
           machines_columns + " FROM tail_machines)";
}

// The tail's counts as the parameter that tail_tables reads.
std::string tail_parameter(const stored_counts& counts) {
    json agg = json::array(), machines = json::array();
    auto or_null = [](const std::optional<double>& value) { return value ? json(*value) : json(nullptr); };
    for (const auto& [k, d] : counts.deltas)
        agg.push_back({{"day", k.day},
                       {"product", k.product},
                       {"version", k.version},
                       {"dim", k.dim},
                       {"value", k.value},
                       {"n", d.n},
                       {"smallest", or_null(d.smallest)},
                       {"largest", or_null(d.largest)}});
    for (const auto& [k, n] : counts.machines) {
        const auto& [code, day, product, version] = k;
        machines.push_back({{"code", code}, {"day", day}, {"product", product}, {"version", version}});
    }
    return json{{"agg", agg}, {"machines", machines}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// `query` with the tail's tables before its own, if any.
std::string with_tail(const where_clause& w, const std::string& query) {
    if (w.with.empty()) return query;
    if (query.compare(0, 5, "WITH ") == 0) return "WITH " + w.with + ", " + query.substr(5);
    return "WITH " + w.with + " " + query;
}

where_clause where_of(const report_filters& f, const uncounted& tail, bool postgresql) {
    where_clause w;
    if (tail.documents > 0) {
        w.params.push_back(tail_parameter(tail.counts));
        w.with = tail_tables(postgresql);
        w.agg = "all_agg";
        w.machines = "all_machines";
    }
    auto add = [&](const char* condition, const std::string& value) {
        w.params.push_back(value);
        w.sql += std::string(w.sql.empty() ? " WHERE " : " AND ") + condition + " $" +
                 std::to_string(w.params.size());
    };
    if (f.since) add("day >=", *f.since);
    if (f.until) add("day <=", *f.until);
    // The counts keep a name cut to a count key: so is the name looked for.
    if (f.product) add("product =", count_key(*f.product));
    if (f.version) add("version =", count_key(*f.version));
    return w;
}

// Cells arrive as optional text. A null cell counts as 0, and std::stoll throws on text that does
// not start with a number.
std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::stoll(*cell) : 0; }

// The values of a list beyond the reported ones: how many, and their count.
struct left_out {
    std::size_t values = 0;
    std::int64_t count = 0;
};

// Noted in `others` under `name` when any were left out.
void note_others(json& others, const std::string& name, const left_out& rest) {
    if (rest.values > 0) others[name] = {{"values", rest.values}, {"count", rest.count}};
}

json ranked(const std::map<std::string, std::int64_t>& counts, json& others, const std::string& name,
            const left_out& rest) {
    std::vector<std::pair<std::string, std::int64_t>> rows(counts.begin(), counts.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    json list = json::array();
    for (const auto& [value, count] : rows) list.push_back({{"value", value}, {"count", count}});
    note_others(others, name, rest);
    return list;
}

// Writes each outcome name, with 0 where none was counted, so that the writers find every column.
// A name outside outcome_names is dropped.
json outcome_row(const std::map<std::string, std::int64_t>& counts) {
    json row = json::object();
    for (const char* name : outcome_names) {
        auto found = counts.find(name);
        row[name] = found == counts.end() ? 0 : found->second;
    }
    return row;
}

// One bin as the report sees it: its count over every row, and the range of
// its times. Where any of its rows has no extremes, the range falls back to
// the bin's edges, and the last bin's to its lower edge alone.
struct time_bin {
    std::int64_t count = 0;
    double low = 0, high = 0;
    bool observed = false;  // low and high are times that were seen
};

// The value below which a share q of the times lie: linear between the range
// of the bin that holds it. Rounded to a tenth of a second, but never outside
// that range, so that one time, or equal times, give that time.
json quantile(const std::vector<time_bin>& bins, std::int64_t total, double q) {
    if (total == 0) return nullptr;
    // With 4 times in a bin from 0 to 10 and 6 in one from 10 to 40, the median has rank 5. The
    // first bin reaches only 4, so the second holds it: within is (5 - 4) / 6, and 10 + 30 / 6
    // gives 15.
    double rank = q * static_cast<double>(total);
    std::int64_t below = 0;
    double last = 0;
    for (const time_bin& bin : bins) {
        if (bin.count == 0) continue;
        last = bin.high;
        if (static_cast<double>(below + bin.count) >= rank) {
            double within = (rank - static_cast<double>(below)) / static_cast<double>(bin.count);
            double value = std::round((bin.low + within * (bin.high - bin.low)) * 10) / 10;
            // A single time of 12.34 rounds to 12.3, below its own range, and is put back to
            // 12.34. std::clamp requires that low does not exceed high, so times_of has to keep
            // them in order.
            return std::clamp(value, bin.low, bin.high);
        }
        below += bin.count;
    }
    // Reached only when the bins hold fewer times than the rank asks for; the result is then the
    // upper end of the last filled bin.
    return last;
}

// Each bin's count and, where every row summed into it had them, its extremes.
json times_of(const std::map<std::string, aggregate_delta>& rows, std::int64_t missing) {
    // One slot for each lower edge, so that a bin's index also finds its edges. Slots without a
    // row keep a count of 0 and are skipped when the list is made.
    std::vector<time_bin> bins(time_bucket_lows.size());
    std::int64_t count = 0;
    for (const auto& [name, row] : rows) {
        // The name is the padded number that add_time wrote, 03 for 3. A row whose number has no
        // bin is left out of the count as well.
        std::size_t index = std::stoul(name);
        if (index >= bins.size()) continue;
        time_bin& bin = bins[index];
        bin.count = row.n;
        count += row.n;
        double low_edge = time_bucket_lows[index];
        double high_edge = index + 1 < bins.size() ? time_bucket_lows[index + 1] : low_edge;
        bin.observed = row.smallest && row.largest;
        // Seen times are cut to the bin's edges: with edges 10 and 20, times from 12 to 18 give
        // the range 12 to 18, and without extremes the range is 10 to 20.
        bin.low = bin.observed ? std::max(low_edge, *row.smallest) : low_edge;
        bin.high = !bin.observed             ? high_edge
                   : index + 1 < bins.size() ? std::min(high_edge, *row.largest)
                                             : *row.largest;
    }
    json list = json::array();
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const time_bin& bin = bins[i];
        if (bin.count == 0) continue;
        // low and high in the list are the bin's fixed edges. min and max are the times seen, and
        // stay null where the range is a fallback, so that an edge is not reported as a time.
        json high = i + 1 < bins.size() ? json(time_bucket_lows[i + 1]) : json(nullptr);
        list.push_back({{"low", time_bucket_lows[i]},
                        {"high", high},
                        {"count", bin.count},
                        {"min", bin.observed ? json(bin.low) : json(nullptr)},
                        {"max", bin.observed ? json(bin.high) : json(nullptr)}});
    }
    return {{"count", count},
            {"missing", missing},
            {"median", quantile(bins, count, 0.5)},
            {"p90", quantile(bins, count, 0.9)},
            {"p99", quantile(bins, count, 0.99)},
            {"bins", list}};
}

json or_null(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Ties go by the value's bytes on both engines.
std::string byte_order(database& db) { return db.is_postgresql() ? " COLLATE \"C\"" : ""; }

json cell_or_null(const std::vector<sql_row>& rows) {
    return rows.empty() || !rows[0][0] ? json(nullptr) : json(*rows[0][0]);
}

// The span of the data kept: the first and last day that the report's
// documents count on, and the store's last receipt of a post, whatever the
// filters. Each is one step along an index (agg's key, and the documents'
// last receipt), not a pass over the table.
json data_span(database& db, const where_clause& w) {
    const std::string documents = w.sql + (w.sql.empty() ? " WHERE" : " AND") + " dim = 'documents'";
    // The tail's end beside agg's, which stays a step along its key.
    auto end = [&](const char* order, const char* extreme) {
        return cell_or_null(db.query(
            with_tail(w, std::string("SELECT ") + extreme + "(day) FROM (SELECT * FROM (SELECT day FROM agg" +
                             documents + " ORDER BY day" + order + " LIMIT 1) AS kept" +
                             (w.with.empty() ? ""
                                             : std::string(" UNION ALL SELECT ") + extreme +
                                                   "(day) FROM tail_agg" + documents) +
                             ") AS ends"),
            w.params));
    };
    json from = end("", "MIN"), to = end(" DESC", "MAX");
    json last = nullptr;
    auto received = db.query("SELECT MAX(last_received) FROM documents");
    if (!received.empty() && received[0][0]) {
        std::time_t when = static_cast<std::time_t>(std::stoll(*received[0][0]));
        std::tm parts{};
        gmtime_r(&when, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
        last = text;
    }
    return {{"from", from}, {"to", to}, {"last_received", last}};
}

const std::string top = std::to_string(reported_values);

// Every dimension's counts as the value rows give them.
struct dimension_counts {
    std::map<std::string, std::map<std::string, std::int64_t>> by_dim;
    std::map<std::string, left_out> cut;
    std::map<std::string, std::map<std::string, aggregate_delta>> times;

    // A dimension with one row and no value: documents, duplicates ...
    std::int64_t scalar(const char* dim) const {
        auto found = by_dim.find(dim);
        return found == by_dim.end() || found->second.empty() ? 0 : found->second.begin()->second;
    }
    json ranked_list(const std::string& dim, json& others, const std::string& name) {
        return ranked(by_dim[dim], others, name, cut[dim]);
    }
};

// Each dimension's most frequent values, and one row (value NULL) with how
// many others there are and their total: the engine ranks them, so that the
// report's memory does not grow with the values that posters send.
dimension_counts read_dimensions(database& db, const where_clause& w) {
    dimension_counts counts;
    for (const sql_row& row : db.query(
             with_tail(
                 w,
                 "WITH grouped AS (SELECT dim, value, SUM(n) AS n, MIN(smallest) AS smallest,"
                 " MAX(largest) AS largest, COUNT(*) - COUNT(smallest) AS unbounded FROM " +
                     w.agg + w.sql +
                     " GROUP BY dim, value),"
                     " placed AS (SELECT grouped.*, ROW_NUMBER() OVER (PARTITION BY dim ORDER BY n DESC, "
                     "value" +
                     byte_order(db) +
                     ") AS place FROM grouped)"
                     " SELECT dim, value, n, smallest, largest, unbounded FROM placed WHERE place <= " +
                     top +
                     " UNION ALL SELECT dim, NULL, SUM(n), NULL, NULL, COUNT(*) FROM placed WHERE place > " +
                     top + " GROUP BY dim"),
             w.params)) {
        const std::string dim = row[0].value_or(""), value = row[1].value_or("");
        if (!row[1]) {
            counts.cut[dim] = {static_cast<std::size_t>(number(row[5])), number(row[2])};
            continue;
        }
        if (dim != "install_time" && dim != "download_time") {
            counts.by_dim[dim][value] = number(row[2]);
            continue;
        }
        aggregate_delta& t = counts.times[dim][value];
        t.n = number(row[2]);
        if (number(row[5]) == 0 && row[3] && row[4]) {
            t.smallest = std::stod(*row[3]);
            t.largest = std::stod(*row[4]);
        }
    }
    return counts;
}

std::string outcome_where(const where_clause& w) {
    return w.sql + (w.sql.empty() ? " WHERE" : " AND") + " dim = 'outcome'";
}

// The outcomes of each day, in day order.
json per_day_of(database& db, const where_clause& w) {
    std::map<std::string, std::map<std::string, std::int64_t>> days;
    for (const sql_row& row : db.query(with_tail(w, "SELECT day, value, SUM(n) FROM " + w.agg +
                                                        outcome_where(w) + " GROUP BY day, value"),
                                       w.params))
        days[row[0].value_or("")][row[1].value_or("")] = number(row[2]);
    json per_day = json::array();
    for (const auto& [day, counts] : days) {
        json row = outcome_row(counts);
        row["day"] = day;
        per_day.push_back(row);
    }
    return per_day;
}

// The outcome counts of each (product, version) or each product, ranked by
// the engine as the values are, and one row (key NULL) with the others:
// `keys` is the select list of the columns that group them.
struct outcome_counts {
    std::map<std::vector<std::string>, std::map<std::string, std::int64_t>> rows;
    left_out others;
};

outcome_counts outcomes_by(database& db, const where_clause& w, const std::vector<std::string>& keys) {
    std::string list, counted_keys, joined, order, nulls;
    for (const std::string& key : keys) {
        const char* comma = list.empty() ? "" : ", ";
        list += comma + key;
        counted_keys += "counted." + key + ", ";
        joined += (joined.empty() ? "" : " AND ") + ("placed." + key + " = counted." + key);
        order += ", " + key + byte_order(db);
        nulls += "NULL, ";
    }
    const std::string counted = "SELECT " + list + ", value, SUM(n) AS n FROM " + w.agg + outcome_where(w) +
                                " GROUP BY " + list + ", value";
    const std::string placed = "SELECT " + list +
                               ", SUM(n) AS total, ROW_NUMBER() OVER (ORDER BY SUM(n) DESC" + order +
                               ") AS place FROM counted GROUP BY " + list;
    const std::string query = "WITH counted AS (" + counted + "), placed AS (" + placed + ") SELECT " +
                              counted_keys + "counted.value, counted.n, 0 FROM counted JOIN placed ON " +
                              joined + " WHERE placed.place <= " + top + " UNION ALL SELECT " + nulls +
                              "NULL, SUM(total), COUNT(*) FROM placed WHERE place > " + top;
    outcome_counts out;
    for (const sql_row& row : db.query(with_tail(w, query), w.params)) {
        const std::size_t k = keys.size();
        if (!row[0]) {
            if (number(row[k + 2]) > 0)
                out.others = {static_cast<std::size_t>(number(row[k + 2])), number(row[k + 1])};
            continue;
        }
        std::vector<std::string> key;
        for (std::size_t i = 0; i < k; ++i) key.push_back(row[i].value_or(""));
        out.rows[key][row[k].value_or("")] = number(row[k + 1]);
    }
    return out;
}

// The rows of `counts`, each its outcomes and total with its keys named by
// `names`, most frequent first.
json outcome_list(const outcome_counts& counts, const std::vector<const char*>& names, bool with_rate) {
    std::vector<json> rows;
    for (const auto& [key, outcomes] : counts.rows) {
        json row = outcome_row(outcomes);
        std::int64_t total = 0;
        for (const auto& entry : outcomes) total += entry.second;
        for (std::size_t i = 0; i < names.size(); ++i) row[names[i]] = key[i];
        row["total"] = total;
        if (with_rate) {
            const std::int64_t known = row["success"].get<std::int64_t>() + row["fail"].get<std::int64_t>() +
                                       row["cancel"].get<std::int64_t>();
            row["success_rate"] = known ? json(static_cast<double>(row["success"].get<std::int64_t>()) /
                                               static_cast<double>(known))
                                        : json(nullptr);
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
        return a["total"].get<std::int64_t>() > b["total"].get<std::int64_t>();
    });
    json list = json::array();
    for (json& row : rows) list.push_back(std::move(row));
    return list;
}

// The most frequent versions of each product with their outcomes: two
// products that share a version string stay apart.
json versions_of(database& db, const where_clause& w, json& others) {
    const outcome_counts counts = outcomes_by(db, w, {"product", "version"});
    note_others(others, "versions", counts.others);
    return outcome_list(counts, {"product", "version"}, false);
}

// Each product's installations, outcomes and success among the known outcomes.
json products_of(database& db, const where_clause& w, json& others) {
    const outcome_counts counts = outcomes_by(db, w, {"product"});
    note_others(others, "products", counts.others);
    return outcome_list(counts, {"product"}, true);
}

// The counted "name:value" items of `dim` as objects with the two names.
json item_list(dimension_counts& d, const char* dim, const char* name, const char* value, json& others,
               const std::string& list) {
    json items = json::array();
    for (const json& entry : d.ranked_list(dim, others, list)) {
        const std::string item = entry["value"].get<std::string>();
        const std::size_t colon = item.find(':');
        items.push_back({{name, item.substr(0, colon)},
                         {value, colon == std::string::npos ? "" : item.substr(colon + 1)},
                         {"count", entry["count"]}});
    }
    return items;
}

// Why failed and cancelled installations failed: the units that returned a
// code other than 0, the prerequisites not met, and the values that were no
// list of name:value items.
json failures_of(dimension_counts& d, json& others) {
    return {
        {"units", item_list(d, "failed_unit", "unit", "code", others, "failure_units")},
        {"prerequisites", item_list(d, "failed_prereq", "name", "state", others, "failure_prerequisites")},
        {"unreadable",
         {{"units_retcodes", d.scalar("failed_unit_unreadable")},
          {"prereqs", d.scalar("failed_prereq_unreadable")}}}};
}

// A DISTINCT over the key's leading column: one pass along machines' key in
// both engines, where COUNT(DISTINCT) would sort every code.
std::int64_t distinct_machines(database& db, const where_clause& w) {
    std::string machine_where =
        w.sql + (w.sql.empty() ? " WHERE" : " AND") + " code <> '" + fallback_machine_code + "'";
    auto distinct = db.query(with_tail(w, "SELECT COUNT(*) FROM (SELECT DISTINCT code FROM " + w.machines +
                                              machine_where + ") AS distinct_codes"),
                             w.params);
    return distinct.empty() ? 0 : number(distinct[0][0]);
}

// The counts of the view, the tail's documents among them.
json summary_of_counts(database& db, const report_filters& filters, const uncounted& tail,
                       const where_clause& w) {
    dimension_counts d = read_dimensions(db, w);
    json others = json::object();
    json versions = versions_of(db, w, others);
    json breakdowns = json::object();
    for (const breakdown_dimension& breakdown : breakdown_dimensions)
        breakdowns[breakdown.dim] = d.ranked_list(breakdown.dim, others, breakdown.dim);
    json stopped_at = d.ranked_list("stopped_at", others, "stopped_at");
    json visited_before_stop = d.ranked_list("visited_before_stop", others, "visited_before_stop");
    json products_present = d.ranked_list("product_present", others, "products_present");
    json products = products_of(db, w, others);
    json failures = failures_of(d, others);
    json prerequisite_states = item_list(d, "prereq_state", "name", "state", others, "prerequisite_states");
    const std::int64_t failed = d.by_dim["outcome"]["fail"] + d.by_dim["outcome"]["cancel"];
    const std::int64_t machines_seen = distinct_machines(db, w);
    const machine_estimate machines = estimate_machines(machines_seen);
    auto or_none = [](const std::optional<std::int64_t>& n) { return n ? json(*n) : json(nullptr); };
    return {{"filters",
             {{"since", or_null(filters.since)},
              {"until", or_null(filters.until)},
              {"product", or_null(filters.product)},
              {"version", or_null(filters.version)}}},
            {"data", data_span(db, w)},
            {"documents", d.scalar("documents")},
            {"duplicates", d.scalar("duplicates")},
            {"not_json", d.scalar("not_json")},
            // The documents whose counts the report read from the documents
            // themselves, not yet counted (all of them, whatever the filters).
            {"uncounted", tail.documents},
            // Of those, the ones beyond what a report reads of the tail:
            // in none of its numbers until the follower counts them.
            {"uncounted_left_out", tail.left_out},
            {"outcome_names", outcome_names},
            {"per_day", per_day_of(db, w)},
            {"outcomes", outcome_row(d.by_dim["outcome"])},
            {"versions", versions},
            {"products", products},
            {"failures", failures},
            {"failures_of", failed},
            {"prerequisite_states", prerequisite_states},
            // Values of prerequisites that were no list of name:value items.
            {"prerequisite_states_unreadable", d.scalar("prereq_state_unreadable")},
            {"stopped_at", stopped_at},
            {"visited_before_stop", visited_before_stop},
            {"breakdowns", breakdowns},
            {"times",
             {{"install_time", times_of(d.times["install_time"], d.scalar("install_time_missing"))},
              {"download_time", times_of(d.times["download_time"], d.scalar("download_time_missing"))}}},
            {"products_present", products_present},
            // Documents whose list held more items than count on their own.
            {"more_items",
             {{"visited_before_stop", d.scalar("visited_before_stop_more")},
              {"products_present", d.scalar("product_present_more")},
              {"failure_units", d.scalar("failed_unit_more")},
              {"failure_prerequisites", d.scalar("failed_prereq_more")},
              {"prerequisite_states", d.scalar("prereq_state_more")}}},
            {"clock_off", d.scalar("clock_off")},
            {"others", others},
            {"machines",
             {{"distinct", machines_seen},
              {"no_code", d.scalar("no_code")},
              {"estimated", or_none(machines.machines)},
              {"estimated_low", or_none(machines.low)},
              {"estimated_high", or_none(machines.high)},
              {"more_than", or_none(machines.more_than)}}}};
}

// The versions that by_period shows apart; the others are summed as one.
constexpr int period_series = 8;

// Installations per period by version: the view's most frequent (product,
// version) pairs as series, ranked by the engine, and the others as one.
// The engine sums each day's counts by series (place 0: the others) and the
// days are summed into their periods here: every period from the first day
// counted to the last, empty ones too. Rows come in the order of `kind`
// and place, so the series in their rank.
json by_period_of(database& db, const where_clause& w, const report_filters& f, const json& data) {
    const std::string series = std::to_string(period_series);
    const std::string order = byte_order(db);
    json listed = json::array();
    std::map<std::string, std::vector<std::int64_t>> days;
    json other = nullptr;
    for (const sql_row& row : db.query(
             with_tail(w,
                       "WITH counted AS (SELECT day, product, version, SUM(n) AS n FROM " + w.agg +
                           outcome_where(w) +
                           " GROUP BY day, product, version),"
                           " ranked AS (SELECT product, version, SUM(n) AS total, ROW_NUMBER() OVER"
                           " (ORDER BY SUM(n) DESC, product" +
                           order + ", version" + order +
                           ") AS place FROM counted GROUP BY product, version),"
                           " placed AS (SELECT counted.day, CASE WHEN ranked.place <= " +
                           series +
                           " THEN ranked.place ELSE 0 END AS place, counted.n FROM counted JOIN ranked"
                           " ON ranked.product = counted.product AND ranked.version = counted.version)"
                           " SELECT 'series', product, version, total, place FROM ranked WHERE place <= " +
                           series +
                           " UNION ALL SELECT 'other', NULL, NULL, SUM(total), COUNT(*) FROM ranked"
                           " WHERE place > " +
                           series +
                           " UNION ALL SELECT 'day', day, NULL, SUM(n), place FROM placed GROUP BY day, place"
                           " ORDER BY 1, 5"),
             w.params)) {
        const std::string kind = row[0].value_or("");
        if (kind == "series")
            listed.push_back({{"product", row[1].value_or("")},
                              {"version", row[2].value_or("")},
                              {"total", number(row[3])}});
        else if (kind == "other" && number(row[4]) > 0)
            other = {{"other", true}, {"total", number(row[3])}};
        else if (kind == "day") {
            auto& counts = days[row[1].value_or("")];
            counts.resize(period_series + 1);
            counts[static_cast<std::size_t>(number(row[4]))] += number(row[3]);
        }
    }
    const std::size_t series_count = listed.size();
    const std::size_t columns = series_count + (other.is_null() ? 0 : 1);
    if (!other.is_null()) listed.push_back(other);
    // The view's length runs from since, else the first day counted, to
    // until, else the last.
    auto end = [&](const std::optional<std::string>& given, const char* kept) {
        return given ? json(*given) : data[kept];
    };
    const json first = end(f.since, "from"), last = end(f.until, "to");
    std::string unit = "day";
    if (f.by)
        unit = *f.by;
    else if (first.is_string() && last.is_string())
        unit = period_unit_for(days_after(first.get<std::string>(), last.get<std::string>()) + 1);
    json rows = json::array();
    if (!days.empty()) {
        std::map<std::string, std::vector<std::int64_t>> periods;
        for (const std::string& period : periods_from(days.begin()->first, days.rbegin()->first, unit))
            periods[period].assign(columns, 0);
        for (const auto& [day, counts] : days) {
            std::vector<std::int64_t>& row = periods[period_of(day, unit)];
            // Place 0 holds the others, which come last.
            for (std::size_t place = 1; place < counts.size() && place <= series_count; ++place)
                row[place - 1] += counts[place];
            if (!other.is_null()) row[columns - 1] += counts[0];
        }
        for (const auto& [period, counts] : periods) rows.push_back({{"period", period}, {"counts", counts}});
    }
    return {{"unit", unit}, {"series", listed}, {"rows", rows}};
}

// The installations of the view by outcome.
std::map<std::string, std::int64_t> outcomes_of(database& db, const where_clause& w) {
    std::map<std::string, std::int64_t> counts;
    for (const sql_row& row :
         db.query(with_tail(w, "SELECT value, SUM(n) FROM " + w.agg + outcome_where(w) + " GROUP BY value"),
                  w.params))
        counts[row[0].value_or("")] = number(row[1]);
    return counts;
}

std::int64_t installations_of(const json& outcomes) {
    std::int64_t total = 0;
    for (const char* name : outcome_names) total += outcomes.value(name, std::int64_t{0});
    return total;
}

// The headline numbers of the period of the same length just before a view
// of since to until, with the same product and version; null for a view
// open at either end.
json previous_of(database& db, const report_filters& f, const uncounted& tail) {
    if (!f.since || !f.until || *f.until < *f.since) return nullptr;
    report_filters before = f;
    before.since = day_shifted(*f.since, -(days_after(*f.since, *f.until) + 1));
    before.until = day_shifted(*f.since, -1);
    const where_clause w = where_of(before, tail, db.is_postgresql());
    const json outcomes = outcome_row(outcomes_of(db, w));
    const machine_estimate machines = estimate_machines(distinct_machines(db, w));
    json previous = headline_of(installations_of(outcomes), success_rate_of(outcomes),
                                machines.machines ? json(*machines.machines) : json(nullptr));
    previous["since"] = *before.since;
    previous["until"] = *before.until;
    return previous;
}

// False when a product or version filter names no document kept, on any
// day: a misspelt filter, told apart from a view without installations.
bool filter_matched(database& db, const report_filters& f, const uncounted& tail) {
    if (!f.product && !f.version) return true;
    report_filters named;
    named.product = f.product;
    named.version = f.version;
    const where_clause w = where_of(named, tail, db.is_postgresql());
    return !db.query(with_tail(w, "SELECT 1 FROM " + w.agg + w.sql + " AND dim = 'documents' LIMIT 1"),
                     w.params)
                .empty();
}

// The numbers of the view's spread and trend: installations (documents that
// are JSON), the success rate, by_period, the previous period and the
// change, whether the filter matched, and last the shares of every list.
void add_spread(database& db, const report_filters& f, const uncounted& tail, const where_clause& w,
                json& summary) {
    const json& outcomes = summary["outcomes"];
    const std::int64_t installations = installations_of(outcomes);
    summary["installations"] = installations;
    summary["success_rate"] = success_rate_of(outcomes);
    const std::int64_t failures =
        outcomes.value("fail", std::int64_t{0}) + outcomes.value("cancel", std::int64_t{0});
    summary["stopped_at_of"] = failures;
    summary["visited_before_stop_of"] = failures;
    summary["by_period"] = by_period_of(db, w, f, summary["data"]);
    json previous = previous_of(db, f, tail);
    summary["change"] = previous.is_null()
                            ? json(nullptr)
                            : change_between(headline_of(installations, summary["success_rate"],
                                                         summary["machines"]["estimated"]),
                                             previous);
    summary["previous"] = std::move(previous);
    summary["filter_matched"] = filter_matched(db, f, tail);
    add_shares(summary, installations);
}

// The report from one snapshot of the store, so that a batch of the
// follower committed meanwhile is seen in the counts or in the tail, never
// in both or neither.
json summarise_snapshot(database& db, const report_filters& filters) {
    const uncounted tail = read_uncounted(db);
    const where_clause w = where_of(filters, tail, db.is_postgresql());
    json summary = summary_of_counts(db, filters, tail, w);
    add_spread(db, filters, tail, w, summary);
    return summary;
}

}  // namespace

json summarise(database& db, const report_filters& filters) {
    db.execute(db.is_postgresql() ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN");
    try {
        json summary = summarise_snapshot(db, filters);
        db.rollback();
        return summary;
    } catch (...) {
        db.rollback();
        throw;
    }
}

store_outcome<json> summary_of_store(const std::string& where, const report_filters& filters) {
    store_outcome<std::unique_ptr<database>> db = open_database(where, store_open::read_only);
    if (!db) return db.fault();
    return store_call([&] { return summarise(**db.value, filters); });
}

// Gives one line without indentation. Posted texts may hold bytes that are not valid UTF-8, on
// which dump throws unless told to replace them.
std::string summary_text(const json& summary) {
    return summary.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace userstat_collector
