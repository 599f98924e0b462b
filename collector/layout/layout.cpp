#include "collector/layout/layout.h"

#include "collector/file_text.h"
#include "message/template_values.h"
#include "template_layout/shipped_layout.h"
#include "template_layout/template_members.h"

namespace userstat_collector {
namespace {

nlohmann::json::json_pointer pointer_of(const std::vector<std::string>& path) {
    nlohmann::json::json_pointer pointer;
    for (const std::string& part : path) {
        // An array element is given as "[N]".
        if (part.size() > 2 && part.front() == '[' && part.back() == ']')
            pointer.push_back(part.substr(1, part.size() - 2));
        else
            pointer.push_back(part);
    }
    return pointer;
}

}  // namespace

outcome<layout> layout_from_template_texts(const std::string& message_template,
                                           const std::string& payload_template) {
    userstat_template_layout::layout_analysis analysis =
        userstat_template_layout::analyse_layout(message_template, payload_template);
    if (!analysis.error.empty()) return failure{"the templates give no document: " + analysis.error};
    layout result;
    // The product name is in both templates; the payload's member is the one
    // that every layout keeps, so it wins where both have one.
    const std::size_t message_count = message_value_list().size();
    for (std::size_t i = message_count; i < analysis.members.size(); ++i) {
        const auto& member = analysis.members[i];
        if (!member.path.empty()) result.emplace(member.key, pointer_of(member.path));
    }
    for (std::size_t i = 0; i < message_count; ++i) {
        const auto& member = analysis.members[i];
        if (!member.path.empty()) result.emplace(member.key, pointer_of(member.path));
    }
    return result;
}

outcome<layout> layout_from_templates(const std::string& folder) {
    outcome<std::string> message = read_whole(folder + "/message_template.json");
    if (!message) return failure{message.error};
    outcome<std::string> payload = read_whole(folder + "/payload_template.json");
    if (!payload) return failure{payload.error};
    return layout_from_template_texts(*message.value, *payload.value);
}

layout shipped_layout() {
    // The build's own templates, which the tests read: they always give one.
    return layout_from_template_texts(userstat_template_layout::shipped_message_template,
                                      userstat_template_layout::shipped_payload_template)
        .value.value();
}

}  // namespace userstat_collector
