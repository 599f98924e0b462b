#include "collector/layout/layout.h"

#include <stdexcept>

#include "collector/file_text.h"
#include "message/template_values.h"
#include "template_layout/shipped_layout.h"
#include "template_layout/template_members.h"

namespace userstat_collector {
namespace {

std::string template_text(const std::string& path) {
    std::optional<std::string> text = read_whole(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    return *text;
}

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

layout layout_from_template_texts(const std::string& message_template, const std::string& payload_template) {
    userstat_template_layout::layout_analysis analysis =
        userstat_template_layout::analyse_layout(message_template, payload_template);
    if (!analysis.error.empty())
        throw std::runtime_error("the templates give no document: " + analysis.error);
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

layout layout_from_templates(const std::string& folder) {
    return layout_from_template_texts(template_text(folder + "/message_template.json"),
                                      template_text(folder + "/payload_template.json"));
}

layout shipped_layout() {
    return layout_from_template_texts(userstat_template_layout::shipped_message_template,
                                      userstat_template_layout::shipped_payload_template);
}

}  // namespace userstat_collector
