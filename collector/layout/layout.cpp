#include "collector/layout/layout.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "collector/layout/shipped_templates.h"
#include "collector/layout/value_keys.h"
#include "message/make_string.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// Each value is filled with a number of its own, which stands as a JSON
// number outside quotes (architecture bits, say) and as a string inside them,
// so one fill shows where every value lands.
constexpr long message_marker_base = 910000100;
constexpr long payload_marker_base = 920000100;

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void find_markers(const json& value, json::json_pointer& where, std::map<long, json::json_pointer>& found) {
    if (value.is_object()) {
        for (auto member = value.begin(); member != value.end(); ++member) {
            where.push_back(member.key());
            find_markers(member.value(), where, found);
            where.pop_back();
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            where.push_back(std::to_string(i));
            find_markers(value[i], where, found);
            where.pop_back();
        }
    } else {
        std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (text.size() == 9 && text.find_first_not_of("0123456789") == std::string::npos) {
            found.emplace(std::stol(text), where);  // the first place a marker stands wins
        }
    }
}

}  // namespace

layout layout_from_template_texts(const std::string& message_template, const std::string& payload_template) {
    std::vector<fill_value> message_values;
    for (std::size_t i = 0; i < message_value_keys.size(); ++i)
        message_values.emplace_back(std::to_string(message_marker_base + static_cast<long>(i)));
    std::string refusal;
    std::string message = fill_template(message_template.c_str(), message_values, refusal);
    if (!refusal.empty()) throw std::runtime_error("the message template is refused by the fill: " + refusal);

    std::vector<fill_value> payload_values;
    payload_values.emplace_back(static_cast<std::time_t>(payload_marker_base));
    for (std::size_t i = 1; i + 1 < payload_value_keys.size(); ++i)
        payload_values.emplace_back(std::to_string(payload_marker_base + static_cast<long>(i)));
    payload_values.emplace_back(message);
    std::string document = fill_template(payload_template.c_str(), payload_values, refusal);
    if (!refusal.empty()) throw std::runtime_error("the payload template is refused by the fill: " + refusal);

    json parsed = json::parse(document, nullptr, false);
    if (parsed.is_discarded()) throw std::runtime_error("the filled templates do not give a JSON document");
    std::map<long, json::json_pointer> found;
    json::json_pointer root;
    find_markers(parsed, root, found);

    layout result;
    for (std::size_t i = 0; i + 1 < payload_value_keys.size(); ++i) {
        auto at = found.find(payload_marker_base + static_cast<long>(i));
        if (at != found.end()) result.emplace(payload_value_keys[i], at->second);
    }
    // The product name is in both fills; the payload's place is kept when it
    // has one.
    for (std::size_t i = 0; i < message_value_keys.size(); ++i) {
        auto at = found.find(message_marker_base + static_cast<long>(i));
        if (at != found.end()) result.emplace(message_value_keys[i], at->second);
    }
    return result;
}

layout layout_from_templates(const std::string& folder) {
    return layout_from_template_texts(read_whole(folder + "/message_template.json"),
                                      read_whole(folder + "/payload_template.json"));
}

layout shipped_layout() { return layout_from_template_texts(shipped_message_template, shipped_payload_template); }

}  // namespace userstat_collector
