#include "collector/report/formats.h"

#include <cstdio>
#include <sstream>

#include "base/utf8.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

std::string text_of(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every row of the report, in order: (section, item, field, number).
template <class Row>
void each_row(const json& s, Row row) {
    for (const char* field : {"from", "to", "last_received"}) row("data", "", field, s["data"][field]);
    row("documents", "", "", s["documents"]);
    row("duplicates", "", "", s["duplicates"]);
    row("not_json", "", "", s["not_json"]);
    for (const auto& name : s["outcome_names"])
        row("outcomes", "", text_of(name), s["outcomes"][text_of(name)]);
    for (const auto& day : s["per_day"])
        for (const auto& name : s["outcome_names"])
            row("per_day", text_of(day["day"]), text_of(name), day[text_of(name)]);
    for (const auto& version : s["versions"]) {
        row("versions", text_of(version["version"]), "total", version["total"]);
        for (const auto& name : s["outcome_names"])
            row("versions", text_of(version["version"]), text_of(name), version[text_of(name)]);
    }
    for (const char* list : {"stopped_at", "visited_before_stop", "products_present"})
        for (const auto& entry : s[list]) row(list, text_of(entry["value"]), "count", entry["count"]);
    for (const auto& [dim, entries] : s["breakdowns"].items())
        for (const auto& entry : entries) row(dim, text_of(entry["value"]), "count", entry["count"]);
    for (const auto& [name, times] : s["times"].items()) {
        for (const char* field : {"count", "missing", "median", "p90", "p99"})
            row(name, "", field, times[field]);
        for (const auto& bin : times["bins"])
            row(name, text_of(bin["low"]) + "-" + (bin["high"].is_null() ? "" : text_of(bin["high"])), "bin",
                bin["count"]);
    }
    row("machines", "", "distinct", s["machines"]["distinct"]);
    row("machines", "", "no_code", s["machines"]["no_code"]);
    row("clock_off", "", "", s["clock_off"]);
    for (const auto& [list, count] : s["more_items"].items()) row("more_items", list, "", count);
    for (const auto& [list, rest] : s["others"].items()) {
        row("others", list, "values", rest["values"]);
        row("others", list, "count", rest["count"]);
    }
}

// A code point that a terminal acts on or that turns the text around it:
// the C1 controls (U+009B is a control sequence introducer, like ESC [) and
// the bidirectional embeddings, overrides and isolates, which can make a
// line read as something it does not hold.
bool acts_on_terminal(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

char32_t code_point(const std::string& text, std::size_t at, std::size_t length) {
    static const unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t code = static_cast<unsigned char>(text[at]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return code;
}

// Posted texts may hold terminal controls: the text form shows the C0
// controls, DEL and bytes that are no UTF-8 as \xHH, and the code points
// above as \uHHHH.
std::string shown(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_character_length(text, at);
        unsigned char c = static_cast<unsigned char>(text[at]);
        char escaped[12];
        if (length == 0 || (length == 1 && (c < 0x20 || c == 0x7f))) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++at;
            continue;
        }
        if (char32_t code = code_point(text, at, length); acts_on_terminal(code)) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(code));
            out += escaped;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

// "Data from DAY to DAY, last received TIME", or that there is none.
std::string span_line(const json& data) {
    if (data["from"].is_null()) return "No documents kept";
    std::string line = "Data from " + text_of(data["from"]) + " to " + text_of(data["to"]);
    if (!data["last_received"].is_null()) line += ", last received " + text_of(data["last_received"]);
    return line;
}

}  // namespace

std::string csv_cell(const std::string& text) {
    std::string cell = text;
    if (!cell.empty() && std::string_view(csv_formula_leads).find(cell[0]) != std::string_view::npos)
        cell = "'" + cell;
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
        out << csv_cell(section) << ',' << csv_cell(item) << ',' << csv_cell(field) << ','
            << (value.is_null() ? "" : text_of(value)) << "\r\n";
    });
    return out.str();
}

std::string report_as_text(const json& summary) {
    std::ostringstream out;
    const json& f = summary["filters"];
    out << "userstat report";
    for (const char* name : {"since", "until", "product", "version"})
        if (!f[name].is_null()) out << "  " << name << '=' << shown(text_of(f[name]));
    out << '\n' << span_line(summary["data"]) << '\n';
    std::string last_section;
    each_row(summary, [&](const std::string& section, const std::string& item, const std::string& field,
                          const json& value) {
        if (section == "data") return;  // the line above
        if (section != last_section) {
            out << '\n' << section << '\n';
            last_section = section;
        }
        std::string label = item.empty()                        ? field
                            : field.empty() || field == "count" ? item
                                                                : item + "  " + field;
        if (label.empty()) label = section;
        out << "  " << shown(label) << ": " << (value.is_null() ? "-" : text_of(value)) << '\n';
    });
    return out.str();
}

}  // namespace userstat_collector
