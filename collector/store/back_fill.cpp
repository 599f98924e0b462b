#include "collector/store/back_fill.h"

#include <set>
#include <string>
#include <vector>

#include "collector/document/prepared_document.h"
#include "collector/store/count_follower.h"
#include "collector/store/stored_counts.h"

namespace userstat_collector {
namespace {

// As the step first ran: the columns it adds and the dimensions that count
// from them or are new with it (a later step's dimensions are its own).
const char* const filled_columns[] = {"units_retcodes", "prereqs", "integration_type", "action"};
const std::set<std::string> new_dimensions = {"mode",
                                              "action",
                                              "integration_type",
                                              "failed_unit",
                                              "failed_unit_more",
                                              "failed_unit_unreadable",
                                              "failed_prereq",
                                              "failed_prereq_more",
                                              "failed_prereq_unreadable",
                                              "prereq_state",
                                              "prereq_state_more",
                                              "prereq_state_unreadable"};

// The columns before counted_columns() in the back-fill's select list.
constexpr std::size_t leading_cells = 3;    // id, body, counted_posts
constexpr std::size_t first_text_cell = 5;  // within counted_columns()

}  // namespace

void back_fill_causes(database& db, const layout& where) {
    std::vector<std::size_t> filled;  // places in text_columns
    for (const char* name : filled_columns)
        for (std::size_t i = 0; i < std::size(text_columns); ++i)
            if (std::string(text_columns[i].column) == name) filled.push_back(i);
    std::string update = "UPDATE documents SET ";
    for (std::size_t i = 0; i < std::size(filled); ++i)
        update +=
            std::string(i ? ", " : "") + text_columns[filled[i]].column + " = $" + std::to_string(i + 2);
    update += " WHERE id = $1";
    std::string after;
    bool first = true;
    for (;;) {
        std::vector<sql_row> rows =
            db.query("SELECT id, body, counted_posts, " + counted_columns() + " FROM documents" +
                         (first ? std::string() : std::string(" WHERE id > $1")) + " ORDER BY id LIMIT 500",
                     first ? std::vector<sql_value>{} : std::vector<sql_value>{blob{after}});
        first = false;
        if (rows.empty()) return;
        after = rows.back()[0].value_or("");
        stored_counts counts;
        std::vector<sql_statement> statements;
        for (sql_row& row : rows) {
            const bool is_json = !row[leading_cells + 3];  // no parse error
            if (!is_json) continue;
            const prepared_document d = prepare_document(row[1].value_or(""), 0, where);
            if (!d.fields) continue;
            std::vector<sql_value> values{blob{row[0].value_or("")}};
            for (std::size_t place : filled) {
                const std::optional<std::string>& text = (*d.fields).*text_columns[place].member;
                values.push_back(text ? sql_value{*text} : sql_value{});
                row[leading_cells + first_text_cell + place] = text;
            }
            statements.push_back({update, std::move(values)});
            // Only a document counted already: the follower counts the rest whole.
            const bool counted = row[2] && std::stoll(*row[2]) > 0;
            if (!counted) continue;
            sql_row stored(row.begin() + leading_cells, row.end());
            stored_counts all;
            add_stored_posts(all, stored, 0, 1);
            for (const auto& [key, delta] : all.deltas)
                if (new_dimensions.count(key.dim)) counts.deltas[key].add(delta);
        }
        add_counts(db, statements, counts);
        db.run_all(statements);
    }
}

}  // namespace userstat_collector
