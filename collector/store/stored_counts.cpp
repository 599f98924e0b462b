#include "collector/store/stored_counts.h"

#include <cstdio>

namespace userstat_collector {
namespace {

// The record members in the order of the text columns of counted_columns,
// after sent_at.
std::optional<std::string> record::*const text_members[] = {
    &record::product,      &record::version,        &record::platform,       &record::release,
    &record::arch_bits,    &record::source,         &record::products,       &record::install_status,
    &record::mode,         &record::installer_mode, &record::ui_mode,        &record::lang,
    &record::machine_code, &record::cpu_vendor,     &record::current_dialog, &record::visited_dialogs,
    &record::install_time, &record::download_time};

std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::stoll(*cell) : 0; }

}  // namespace

const char* const counted_columns =
    "posts, first_received, day, parse_error, sent_at, product, version, platform, release_text, arch_bits,"
    " source, products, install_status, mode, installer_mode, ui_mode, lang, machine_code, cpu_vendor,"
    " current_dialog, visited_dialogs, install_time, download_time";

std::int64_t posts_of(const sql_row& row) { return number(row[0]); }

void add_stored_posts(stored_counts& out, const sql_row& row, std::int64_t from, std::int64_t to) {
    if (to <= from) return;
    const std::int64_t first_received = number(row[1]);
    const std::string day = row[2].value_or("");
    std::optional<record> fields;
    bool clock_off = false;
    if (!row[3]) {  // no parse error: the body was JSON and its columns are its record
        fields.emplace();
        if (row[4]) fields->timestamp = std::stoll(*row[4]);
        for (std::size_t i = 0; i < std::size(text_members); ++i) (*fields).*text_members[i] = row[5 + i];
        day_of(fields->timestamp, first_received, &clock_off);
    }
    const record* r = fields ? &*fields : nullptr;
    if (from == 0) {
        add_document(out.deltas, day, r, clock_off);
        if (r && r->machine_code && *r->machine_code != fallback_machine_code)
            ++out.machines[{count_key(*r->machine_code), day, count_key(r->product.value_or("")),
                            count_key(r->version.value_or(""))}];
    }
    add_repeats(out.deltas, day, r, to - std::max<std::int64_t>(from, 1));
}

sql_value seconds_value(const std::optional<double>& value) {
    if (!value) return std::monostate{};
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", *value);
    return std::string(text);
}

}  // namespace userstat_collector
