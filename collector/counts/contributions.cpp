/*
 * Turns a document's record into changes to the report's counts, gathered in a map that the caller
 * owns and can pass in again for further documents. day_of picks the day and reports a clock that
 * is off; both results are meant for add_document, which counts a new document, while add_repeats
 * counts its further posts. Both take day, product and version through key_base, so the rows of
 * one document line up. Posted text passes through count_key before it enters a key, which with
 * the counted_items cap bounds what one document can add.
 */
#include "collector/counts/contributions.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

#include "collector/counts/time_buckets.h"

namespace userstat_collector {
namespace {

// The distinct items of a list, at most counted_items of them, each cut to
// a count key; `more` is set when the list holds others beyond those.
std::set<std::string> items_of(const std::string& list, char separator, bool& more) {
    std::set<std::string> items;
    more = false;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos) end = list.size();
        if (end > start) {
            // The four extra bytes let count_key see whether the cut falls inside a character; a
            // piece of exactly 256 bytes would pass unchanged, perhaps with a broken end. A very
            // long item is also not copied whole.
            std::string item = count_key(list.substr(start, std::min(end - start, count_key_bytes + 4)));
            // Once the set is full, a repeat of an item in it changes nothing, so 64 distinct
            // items with repeats leave `more` false.
            if (items.size() < counted_items)
                items.insert(std::move(item));
            else if (!items.count(item))
                more = true;
        }
        start = end + 1;
    }
    return items;
}

// The items of a "name:value" list by their count key, each with its value
// whole (a cut key may have lost it), capped as items_of caps; false when
// an item has no name or no colon, which makes the whole value unreadable.
bool name_value_items(const std::string& list, std::map<std::string, std::string>& items, bool& more) {
    more = false;
    // The first pass checks and the second fills, so a bad item at the end leaves none of the
    // earlier ones in `items`. In "a,b:1" the colon found from "a" lies beyond its comma, so "a"
    // has no value and the list is unreadable.
    for (int pass = 0; pass < 2; ++pass) {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            const std::size_t colon = list.find(':', start);
            if (end > start && pass == 0 && (colon == std::string::npos || colon == start || colon >= end))
                return false;
            if (end > start && pass == 1) {
                std::string key = count_key(list.substr(start, std::min(end - start, count_key_bytes + 4)));
                if (items.size() < counted_items)
                    items.emplace(std::move(key), list.substr(colon + 1, end - colon - 1));
                else if (!items.count(key))
                    more = true;
            }
            start = end + 1;
        }
    }
    return true;
}

void add_time(aggregate_deltas& deltas, const aggregate_key& base, const char* dim,
              const std::optional<std::string>& text) {
    aggregate_key key = base;
    auto seconds = text ? time_seconds(*text) : std::nullopt;
    if (!seconds) {
        key.dim = std::string(dim) + "_missing";
        ++deltas[key].n;
        return;
    }
    key.dim = dim;
    char name[8];
    // Two digits make the names sort as text in bin order: 3.2 seconds gives "03", and 95.5
    // seconds, between 90 and 120, gives "12".
    std::snprintf(name, sizeof name, "%02zu", time_bucket(*seconds));
    key.value = name;
    deltas[key].add_time(*seconds);
}

// The row of a document's product and version, both cut to count keys.
aggregate_key key_base(const std::string& day, const record* fields, const char* dim) {
    return {day, count_key(fields && fields->product ? *fields->product : ""),
            count_key(fields && fields->version ? *fields->version : ""), dim, ""};
}

}  // namespace

std::string count_key(const std::string& text) {
    if (text.size() <= count_key_bytes) return text;
    // text[size] is the first byte dropped. If a three-byte character fills bytes 255 to 257, byte
    // 256 is a continuation, so size falls to 255 and the key ends before that character.
    std::size_t size = count_key_bytes;
    // Back over continuation bytes (10xxxxxx) to the start of a sequence.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

std::string day_of(const std::optional<std::int64_t>& sent_at, std::int64_t first_received, bool* clock_off) {
    // For a first receipt at 1,700,000,000 the accepted timestamps run from 1,697,408,000 to
    // 1,700,086,400, both included. A missing timestamp also falls back to the receipt, but does
    // not set clock_off.
    std::int64_t seconds = first_received;
    // Measured from the stored first receipt, so that a copy or a recount
    // later gives the same day.
    bool within = sent_at && *sent_at >= first_received - clock_behind_seconds &&
                  *sent_at <= first_received + clock_ahead_seconds;
    if (within) seconds = *sent_at;
    if (clock_off) *clock_off = sent_at && !within;
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string outcome_of(const std::optional<std::string>& status) {
    // The match is exact, case included, so "Fail" counts as NA.
    if (status)
        for (const char* name : outcome_names)
            if (*status == name) return name;
    return "NA";
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line;
}

void add_document(aggregate_deltas& deltas, const std::string& day, const record* fields, bool clock_off) {
    aggregate_key base = key_base(day, fields, "");
    auto add = [&](const std::string& dim, const std::string& value, std::int64_t count = 1) {
        aggregate_key key = base;
        key.dim = dim;
        key.value = count_key(value);
        deltas[key].n += count;
    };
    // The items arrive already cut, so `except` is cut the same way; otherwise a long dialog name
    // would not match itself and would be counted.
    auto add_items = [&](const char* dim, const std::string& list, char separator,
                         const std::optional<std::string>& except) {
        bool more = false;
        for (const std::string& item : items_of(list, separator, more))
            if (!except || item != count_key(*except)) add(dim, item);
        if (more) add(std::string(dim) + "_more", "");
    };
    add("documents", "");
    if (clock_off) add("clock_off", "");
    if (!fields) {
        add("not_json", "");
        return;
    }
    const record& r = *fields;
    std::string outcome = outcome_of(r.install_status);
    add("outcome", outcome);
    // A column that is present but empty counts under the empty value; a missing one adds no row.
    for (const breakdown_dimension& breakdown : breakdown_dimensions)
        if (const auto& value = r.*breakdown.member)
            add(breakdown.dim, breakdown.value_of ? breakdown.value_of(*value) : *value);
    if (outcome == "fail" || outcome == "cancel") {
        if (r.current_dialog) add("stopped_at", *r.current_dialog);
        if (r.visited_dialogs) add_items("visited_before_stop", *r.visited_dialogs, ',', r.current_dialog);
    }
    for (const item_dimension& items : item_dimensions) {
        const auto& list = r.*items.member;
        if (!list || list->empty() || (items.failures_only && outcome != "fail" && outcome != "cancel"))
            continue;
        std::map<std::string, std::string> named;
        bool more = false;
        if (!name_value_items(*list, named, more)) {
            add(std::string(items.dim) + "_unreadable", "");
            continue;
        }
        // In a failed installation, units_retcodes of "core:0,db:3" counts just "db:3" as
        // failed_unit. A null `fine` lets all the named items count.
        for (const auto& [key, value] : named)
            if (!items.fine || value != items.fine) add(items.dim, key);
        if (more) add(std::string(items.dim) + "_more", "");
    }
    if (r.products && *r.products != "null") add_items("product_present", *r.products, ';', std::nullopt);
    add_time(deltas, base, "install_time", r.install_time);
    add_time(deltas, base, "download_time", r.download_time);
    if (r.machine_code && *r.machine_code == fallback_machine_code) add("no_code", "");
}

void add_repeats(aggregate_deltas& deltas, const std::string& day, const record* fields,
                 std::int64_t repeats) {
    // The return comes before the lookup because operator[] would create a row even with nothing
    // to add.
    if (repeats <= 0) return;
    deltas[key_base(day, fields, "duplicates")].n += repeats;
}

}  // namespace userstat_collector
