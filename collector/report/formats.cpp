/*
 * Renders a report summary, given as JSON, as CSV or as text for a terminal. One walk over the
 * summary fixes the order of the rows and hands each, as section, item, field and value, to a
 * callback; the two public report functions differ mainly in that callback. The order is part of
 * the contract, because the text form builds its headings from neighbouring rows and appends a
 * share to the line just written. Members that a summary may lack are tested before they are read,
 * since operator[] on a const JSON object requires the key to exist.
 */
#include "collector/report/formats.h"

#include <cstdio>
#include <sstream>

#include "collector/escape.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// Strings come back without JSON quotes, everything else as JSON writes it. Null would become the
// word "null", so callers that may meet one test for it first.
std::string text_of(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A counted entry's number and, where it has one, its share of the list.
template <class Row>
void counted_row(Row& row, const std::string& section, const std::string& item, const json& entry,
                 const char* field) {
    // The share has to follow its count directly: report_as_text() puts it on the line written
    // last.
    row(section, item, field, entry[field]);
    if (entry.contains("share")) row(section, item, "share", entry["share"]);
}

// A series of by_period as a reader names it: product and version, or "other".
std::string series_name(const json& series) {
    // Product "A" with version "1.2" gives "A 1.2"; an empty product gives the version alone.
    if (series.contains("other")) return "other";
    const std::string product = text_of(series["product"]), version = text_of(series["version"]);
    return product.empty() ? version : product + " " + version;
}

// The rows of the view's spread and trend, where the summary has them.
template <class Row>
void spread_rows(const json& s, Row& row) {
    if (s.contains("success_rate"))
        for (const char* field : {"rate", "known", "na"})
            row("success_rate", "", field, s["success_rate"][field]);
    if (s.contains("filter_matched")) row("filter_matched", "", "", s["filter_matched"]);
    if (s.contains("by_period")) {
        const json& by = s["by_period"];
        // Holds the names in the order of the series, because each period's counts carry no names
        // and are matched by position: counts[1] belongs to names[1].
        std::vector<std::string> names;
        for (const auto& series : by["series"]) {
            names.push_back(series_name(series));
            counted_row(row, "by_period_series", names.back(), series, "total");
        }
        row("by_period", "", "unit", by["unit"]);
        for (const auto& period : by["rows"])
            for (std::size_t i = 0; i < names.size() && i < period["counts"].size(); ++i)
                row("by_period", text_of(period["period"]), names[i], period["counts"][i]);
    }
    for (const char* section : {"previous", "change"}) {
        // Either section may be absent or null, and both mean that there is no comparison to show.
        if (!s.contains(section) || s[section].is_null()) continue;
        for (const char* field : {"since", "until"})
            if (s[section].contains(field)) row(section, "", field, s[section][field]);
        for (const char* field : {"installations", "success_rate", "machines_estimated"})
            row(section, "", field, s[section][field]);
    }
}

// Every row of the report, in order: (section, item, field, number).
template <class Row>
void each_row(const json& s, Row row) {
    // `row` is taken by value but passed on to the helpers by reference, so all rows reach the
    // same callback.
    for (const char* field : {"from", "to", "last_received"}) row("data", "", field, s["data"][field]);
    row("documents", "", "", s["documents"]);
    row("duplicates", "", "", s["duplicates"]);
    row("not_json", "", "", s["not_json"]);
    // A summary made before reports said how many they read from the
    // documents has no such member.
    if (s.contains("uncounted")) row("uncounted", "", "", s["uncounted"]);
    // Shares the section "uncounted" with the row before it, so the text form lists both under one
    // heading.
    if (s.contains("uncounted_left_out")) row("uncounted", "", "left_out", s["uncounted_left_out"]);
    if (s.contains("installations")) row("installations", "", "", s["installations"]);
    // The entries of outcome_names serve as keys too: in the totals here, and in each day and each
    // version below.
    for (const auto& name : s["outcome_names"])
        row("outcomes", "", text_of(name), s["outcomes"][text_of(name)]);
    for (const auto& day : s["per_day"])
        for (const auto& name : s["outcome_names"])
            row("per_day", text_of(day["day"]), text_of(name), day[text_of(name)]);
    for (const auto& version : s["versions"]) {
        // A summary made before versions were kept apart by product has none.
        const std::string product = version.contains("product") ? text_of(version["product"]) : "";
        const std::string item =
            product.empty() ? text_of(version["version"]) : product + " " + text_of(version["version"]);
        counted_row(row, "versions", item, version, "total");
        for (const auto& name : s["outcome_names"])
            row("versions", item, text_of(name), version[text_of(name)]);
    }
    // The members below are missing from summaries made before they were.
    const json none = json::array();
    // Lets a loop run zero times over a missing list. It returns a reference, either into the
    // summary or to `none`, so nothing is copied and `none` must outlive the loops that use it.
    auto member = [&](const json& object, const char* name) -> const json& {
        return object.contains(name) ? object[name] : none;
    };
    for (const auto& product : member(s, "products")) {
        counted_row(row, "products", text_of(product["product"]), product, "total");
        for (const char* field : {"success", "fail", "cancel", "NA", "success_rate"})
            row("products", text_of(product["product"]), field, product[field]);
    }
    if (s.contains("failures_of")) row("failures_of", "", "", s["failures_of"]);
    if (s.contains("failures")) {
        const json& failures = s["failures"];
        // Two values make up one item, joined by a colon: unit "a" with code 5 is the row "a:5".
        for (const auto& unit : member(failures, "units"))
            counted_row(row, "failure_units", text_of(unit["unit"]) + ":" + text_of(unit["code"]), unit,
                        "count");
        for (const auto& prereq : member(failures, "prerequisites"))
            counted_row(row, "failure_prerequisites",
                        text_of(prereq["name"]) + ":" + text_of(prereq["state"]), prereq, "count");
        for (const auto& [list, count] : member(failures, "unreadable").items())
            row("failures_unreadable", list, "", count);
    }
    for (const auto& prereq : member(s, "prerequisite_states"))
        counted_row(row, "prerequisite_states", text_of(prereq["name"]) + ":" + text_of(prereq["state"]),
                    prereq, "count");
    if (s.contains("prerequisite_states_unreadable"))
        row("prerequisite_states_unreadable", "", "", s["prerequisite_states_unreadable"]);
    for (const char* list : {"stopped_at", "visited_before_stop", "products_present"})
        for (const auto& entry : s[list]) counted_row(row, list, text_of(entry["value"]), entry, "count");
    // Each breakdown's key becomes a section of its own, so a new breakdown appears in both forms
    // without a change here. The keys of `times` below work the same way.
    for (const auto& [dim, entries] : s["breakdowns"].items())
        for (const auto& entry : entries) counted_row(row, dim, text_of(entry["value"]), entry, "count");
    for (const auto& [name, times] : s["times"].items()) {
        for (const char* field : {"count", "missing", "median", "p90", "p99"})
            row(name, "", field, times[field]);
        // A bin with low 10 and high 20 is labelled "10-20"; one without an upper end has a null
        // high and is labelled "10-".
        for (const auto& bin : times["bins"])
            row(name, text_of(bin["low"]) + "-" + (bin["high"].is_null() ? "" : text_of(bin["high"])), "bin",
                bin["count"]);
    }
    row("machines", "", "distinct", s["machines"]["distinct"]);
    row("machines", "", "no_code", s["machines"]["no_code"]);
    for (const char* field : {"estimated", "estimated_low", "estimated_high", "more_than"})
        row("machines", "", field, s["machines"][field]);
    row("clock_off", "", "", s["clock_off"]);
    for (const auto& [list, count] : s["more_items"].items()) row("more_items", list, "", count);
    for (const auto& [list, rest] : s["others"].items()) {
        row("others", list, "values", rest["values"]);
        row("others", list, "count", rest["count"]);
    }
    spread_rows(s, row);
}

// Posted texts may hold terminal controls: the text form shows them escaped.
std::string shown(const std::string& text) { return escaped(text, terminal_bytes); }

// "Data from DAY to DAY, last received TIME", or that there is none.
std::string span_line(const json& data) {
    // A null `from` stands for an empty store, so `to` is not looked at then.
    if (data["from"].is_null()) return "No documents kept";
    std::string line = "Data from " + text_of(data["from"]) + " to " + text_of(data["to"]);
    if (!data["last_received"].is_null()) line += ", last received " + text_of(data["last_received"]);
    return line;
}

// A share or rate as a percentage with one decimal: "41.2%".
std::string percent(const json& value) {
    // 0.4123 becomes "41.2%". A value that is not a number, null included, becomes "-".
    if (!value.is_number()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", value.get<double>() * 100);
    return text;
}

// A number of the text form: rates as percentages, changes with their sign
// (a rate's in percentage points).
std::string shown_number(const std::string& section, const std::string& field, const json& value) {
    // Null goes first, as the sign and percentage rules below apply to numbers.
    if (value.is_null()) return "-";
    const bool rate = field == "rate" || field == "success_rate";
    if (section == "change" && value.is_number()) {
        // A change of 0.05 in a rate prints as "+5.0 points" and one of -0.012 as "-1.2 points";
        // "points" keeps it from being read as a relative change.
        if (rate) {
            char text[32];
            std::snprintf(text, sizeof text, "%+.1f points", value.get<double>() * 100);
            return text;
        }
        // Only the plus has to be added, since a negative number brings its own minus. A change of
        // 0 has no sign.
        return (value.get<double>() > 0 ? "+" : "") + text_of(value);
    }
    return rate ? percent(value) : text_of(value);
}

}  // namespace

std::string csv_cell(const std::string& text) {
    std::string cell = text;
    // The apostrophe makes a spreadsheet take the cell as text instead of a formula. It is added
    // before the quoting below, so that it ends up inside the quotes.
    if (!cell.empty() && std::string_view(csv_formula_leads).find(cell[0]) != std::string_view::npos)
        cell = "'" + cell;
    // A quote inside the cell is doubled and the whole is wrapped: a,"b" becomes "a,""b""". Cells
    // without a comma, quote or line break stay bare.
    if (cell.find_first_of(",\"\r\n") != std::string::npos) {
        std::string quoted = "\"";
        for (char c : cell) {
            if (c == '"') quoted += '"';
            quoted += c;
        }
        cell = quoted + "\"";
    }
    return cell;
}

std::string report_as_csv(const json& summary) {
    std::ostringstream out;
    out << "section,item,field,value\r\n";
    each_row(summary, [&](const std::string& section, const std::string& item, const std::string& field,
                          const json& value) {
        // Null gives an empty cell, where the text form shows "-". Rates and shares stay
        // fractions, such as 0.4123, and a share keeps a row of its own.
        out << csv_cell(section) << ',' << csv_cell(item) << ',' << csv_cell(field) << ','
            << (value.is_null() ? "" : text_of(value)) << "\r\n";
    });
    return out.str();
}

std::string report_as_text(const json& summary) {
    std::ostringstream out;
    const json& f = summary["filters"];
    out << "userstat report";
    // A filter that was not set is null and left out of the heading line.
    for (const char* name : {"since", "until", "product", "version"})
        if (!f[name].is_null()) out << "  " << name << '=' << shown(text_of(f[name]));
    out << '\n' << span_line(summary["data"]) << '\n';
    std::string last_section;
    each_row(summary, [&](const std::string& section, const std::string& item, const std::string& field,
                          const json& value) {
        if (section == "data") return;  // the line above
        // Stepping back one character puts the write position on the newline of the count's line,
        // which is then overwritten: "  A: 5" becomes "  A: 5  41.2%". Nothing may be written
        // between a count and its share.
        if (field == "share") {
            // On the line of the count it is the share of.
            out.seekp(-1, std::ios_base::cur);
            out << "  " << percent(value) << '\n';
            return;
        }
        // Compares with the previous row only, so rows of one section must stay together in
        // each_row(), or its heading would appear twice.
        if (section != last_section) {
            out << '\n' << section << '\n';
            last_section = section;
        }
        // Item "A" with field "count" is labelled "A", with field "median" it is "A  median", and
        // a row without an item takes the field's name.
        std::string label = item.empty()                        ? field
                            : field.empty() || field == "count" ? item
                                                                : item + "  " + field;
        // Single figures such as `documents` have neither item nor field, so the section's name is
        // repeated as the label.
        if (label.empty()) label = section;
        out << "  " << shown(label) << ": " << shown_number(section, field, value) << '\n';
    });
    return out.str();
}

}  // namespace userstat_collector
