// The shares and rates that the report states beside its counts, and the
// change of its headline numbers against the period before.
#pragma once

#include <nlohmann/json.hpp>

namespace userstat_collector {

// Gives every entry of every list in `summary` that holds a "count" or a
// "total" its "share": that number over the list's denominator. An object
// states the denominator of its member X as "X_of" (beside X, or inside X
// for the lists X holds); every other list counts among `installations`.
// The time histograms have their own count and are left as they are.
void add_shares(nlohmann::json& summary, std::int64_t installations);

// {"rate", "known", "na"}: the successes among installations with a known
// outcome (success, fail or cancel), null when there are none; NA apart.
nlohmann::json success_rate_of(const nlohmann::json& outcomes);

// The headline numbers of a view: {"installations", "success_rate" (the
// rate alone), "machines_estimated"}.
nlohmann::json headline_of(std::int64_t installations, const nlohmann::json& success_rate,
                           const nlohmann::json& machines_estimated);

// Each headline number less the previous one's, null where either is null.
nlohmann::json change_between(const nlohmann::json& now, const nlohmann::json& before);

}  // namespace userstat_collector
