/*
 * Turns one stored document into increments on the aggregate rows that a report sums. add_document
 * and add_repeats write into a map that the caller passes in and add to what it already holds, so
 * several documents can share one map. A row is keyed by day, product, version, dimension and
 * value, with empty text where the product or version is absent. summarise spells the same
 * dimension names, so a name has to be changed on both sides.
 */
#include "collector/report/contributions.h"

#include <cstdio>
#include <ctime>
#include <set>

#include "collector/report/time_buckets.h"

namespace userstat_collector {
namespace {

// The set makes an item count once however often it is listed, and empty items are skipped: a,,b,a
// gives a and b. After the last item start is list.size() + 1, which ends the loop.
std::set<std::string> items_of(const std::string& list, char separator) {
    std::set<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        if (!item.empty()) items.insert(item);
        start = end + 1;
    }
    return items;
}

// A time that is absent, or that time_seconds cannot read, counts under the dimension's _missing
// name and enters no bin.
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
    // The bin number is stored as text padded to two digits, 3 as 03; times_of turns it back into
    // an index.
    std::snprintf(name, sizeof name, "%02zu", time_bucket(*seconds));
    key.value = name;
    deltas[key].add_time(*seconds);
}

}  // namespace

// Gives the UTC day in the YYYY-MM-DD form that the report's filters compare as text. A sending
// time of -1 or of 253402300800 falls back to the time of receipt.
std::string day_of(const std::optional<std::int64_t>& sent_at, std::int64_t received) {
    std::int64_t seconds = received;
    // Years 1970 to 9999 only: anything else is no plausible sending time.
    if (sent_at && *sent_at >= 0 && *sent_at < 253402300800) seconds = *sent_at;
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string outcome_of(const std::optional<std::string>& status) {
    if (status)
        for (const char* name : outcome_names)
            if (*status == name) return name;
    return "NA";
}

std::string first_line(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    return line;
}

// A body that is not JSON counts in documents and not_json and nowhere else. A JSON one adds
// exactly one outcome, so the outcomes add up to documents minus not_json.
void add_document(aggregate_deltas& deltas, const std::string& day, const record* fields) {
    aggregate_key base{day, fields && fields->product ? *fields->product : "",
                       fields && fields->version ? *fields->version : "", "", ""};
    auto add = [&](const char* dim, const std::string& value, std::int64_t count = 1) {
        aggregate_key key = base;
        key.dim = dim;
        key.value = value;
        deltas[key].n += count;
    };
    add("documents", "");
    if (!fields) {
        add("not_json", "");
        return;
    }
    const record& r = *fields;
    std::string outcome = outcome_of(r.install_status);
    add("outcome", outcome);
    auto breakdown = [&](const char* dim, const std::optional<std::string>& value) {
        if (value) add(dim, *value);
    };
    breakdown("platform", r.platform);
    if (r.release) add("release", first_line(*r.release));
    breakdown("arch_bits", r.arch_bits);
    breakdown("ui_mode", r.ui_mode);
    breakdown("installer_mode", r.installer_mode);
    breakdown("lang", r.lang);
    breakdown("source", r.source);
    breakdown("cpu_vendor", r.cpu_vendor);
    if (outcome == "fail" || outcome == "cancel") {
        breakdown("stopped_at", r.current_dialog);
        // The dialog where the run stopped is left out here: a,b,c stopped at c counts a and b.
        if (r.visited_dialogs)
            for (const std::string& dialog : items_of(*r.visited_dialogs, ','))
                if (!r.current_dialog || dialog != *r.current_dialog) add("visited_before_stop", dialog);
    }
    if (r.products && *r.products != "null")
        for (const std::string& product : items_of(*r.products, ';')) add("product_present", product);
    add_time(deltas, base, "install_time", r.install_time);
    add_time(deltas, base, "download_time", r.download_time);
    if (r.machine_code && *r.machine_code == fallback_machine_code) add("no_code", "");
}

// Returns before touching the map, since deltas[key] would create a row even for a count of zero.
// The documents count is left alone, so repeats do not raise it.
void add_repeats(aggregate_deltas& deltas, const std::string& day, const record* fields,
                 std::int64_t repeats) {
    if (repeats <= 0) return;
    aggregate_key key{day, fields && fields->product ? *fields->product : "",
                      fields && fields->version ? *fields->version : "", "duplicates", ""};
    deltas[key].n += repeats;
}

}  // namespace userstat_collector
