// Which member of the posted document holds each value: the layout that a
// pair of templates gives, read without any installation's values, for the
// checker's lines and for the statistics server, which reads documents of
// any layout.
#pragma once

#include <string>
#include <vector>

namespace userstat_template_layout {

struct value_member {
    std::string key;                // "install_status": the value's stable key
    std::vector<std::string> path;  // {"message", "install_status"}; empty when no member holds it
};

struct layout_analysis {
    // The fifteen message values, then the ten payload values, each in the
    // order the conversions take them; "product_name" is thus there twice,
    // once for each template. A message value's path starts with the payload
    // member that holds the message. An element of an array is given as its
    // index in brackets, "[0]".
    std::vector<value_member> members;
    // Why the layout cannot be read (a template the fill refuses, or one
    // that does not give JSON); empty when it can. With an error, the paths
    // that could still be traced are given: the payload's own when only the
    // message breaks the document.
    std::string error;
};

// The layout of the templates' texts (the whole files, read up to a zero
// byte as the fill reads them).
layout_analysis analyse_layout(const std::string& message_template, const std::string& payload_template);

// "message.install_status", or "product.tags[0]"; the empty text for none.
std::string path_text(const std::vector<std::string>& path);

// The path's last part that is not an array index: the member's name.
std::string member_name(const std::vector<std::string>& path);

}  // namespace userstat_template_layout
