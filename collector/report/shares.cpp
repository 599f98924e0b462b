/*
 * Derives ratios and differences from counts already held in JSON. add_shares walks the summary in
 * place, handing a denominator down from object to member until a list uses it. The other
 * functions build new values: success_rate_of feeds headline_of, and change_between subtracts two
 * such headlines. Null stands for a number that cannot be computed.
 */
#include "collector/report/shares.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// The members that hold a list's own counts as their denominator says.
const char* const own_denominators[] = {"times"};

double denominator_of(const json& holder, const std::string& name, double otherwise) {
    auto of = holder.find(name + "_of");
    return of != holder.end() && of->is_number() ? of->get<double>() : otherwise;
}

// Lists end the walk: their entries gain a share, but nothing nested inside an entry is visited.
void add_shares_below(json& node, double denominator) {
    if (node.is_array()) {
        for (json& entry : node) {
            if (!entry.is_object()) continue;
            auto count = entry.find("count");
            if (count == entry.end()) count = entry.find("total");
            if (count == entry.end() || !count->is_number()) continue;
            // With a denominator of 12, a count of 3 gives 0.25; a denominator of 0 gives null.
            entry["share"] = denominator > 0 ? json(count->get<double>() / denominator) : json(nullptr);
        }
        return;
    }
    if (!node.is_object()) return;
    for (auto& [name, member] : node.items()) {
        bool own = false;
        for (const char* skipped : own_denominators) own = own || name == skipped;
        if (own || !(member.is_array() || member.is_object())) continue;
        double of = denominator_of(node, name, denominator);
        // A denominator inside the member wins over one beside it, which wins over the inherited
        // one: "failures_of": 5 beside "failures" makes a unit counted twice 0.4.
        if (member.is_object()) of = denominator_of(member, name, of);
        add_shares_below(member, of);
    }
}

json difference(const json& now, const json& before) {
    if (!now.is_number() || !before.is_number()) return nullptr;
    // Integer counts are subtracted as integers, so their change stays whole in the JSON.
    if (now.is_number_integer() && before.is_number_integer())
        return now.get<std::int64_t>() - before.get<std::int64_t>();
    return now.get<double>() - before.get<double>();
}

}  // namespace

// Any "X_of" member must be in the summary before this call, or its list is divided by
// installations.
void add_shares(json& summary, std::int64_t installations) {
    add_shares_below(summary, static_cast<double>(installations));
}

// With 6 successes, 1 fail, 1 cancel and 4 NA, known is 8 and the rate 0.75.
json success_rate_of(const json& outcomes) {
    const std::int64_t success = outcomes.value("success", std::int64_t{0});
    const std::int64_t known =
        success + outcomes.value("fail", std::int64_t{0}) + outcomes.value("cancel", std::int64_t{0});
    return {
        {"rate", known > 0 ? json(static_cast<double>(success) / static_cast<double>(known)) : json(nullptr)},
        {"known", known},
        {"na", outcomes.value("NA", std::int64_t{0})}};
}

json headline_of(std::int64_t installations, const json& success_rate, const json& machines_estimated) {
    return {{"installations", installations},
            {"success_rate", success_rate["rate"]},
            {"machines_estimated", machines_estimated}};
}

json change_between(const json& now, const json& before) {
    json change = json::object();
    // Reading a const json with [] needs the key to exist, so both sides must hold all three
    // names, as headline_of's result does.
    for (const char* name : {"installations", "success_rate", "machines_estimated"})
        change[name] = difference(now[name], before[name]);
    return change;
}

}  // namespace userstat_collector
