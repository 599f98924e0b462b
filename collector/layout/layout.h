// Where each value of the two templates stands in a posted document: a JSON
// pointer per value key ("install_status" -> "/message/install_status").
// Documents whose layout lacks a key simply give null for it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "collector/outcome.h"

namespace userstat_collector {

using layout = std::map<std::string, nlohmann::json::json_pointer>;

// The layout of the example templates that ship with the plug-in.
layout shipped_layout();

// The layout of a vendor's own templates: the folder holds
// message_template.json and payload_template.json. Fails with a readable
// reason when they cannot be read or analysed.
outcome<layout> layout_from_templates(const std::string& folder);

// The layout of two template texts.
outcome<layout> layout_from_template_texts(const std::string& message_template,
                                           const std::string& payload_template);

}  // namespace userstat_collector
