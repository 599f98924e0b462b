// The layout is read by filling both templates with numbers that cannot
// occur by chance, one for each value, and finding in the JSON reader's
// events which member holds each number. Digits stand both inside a string
// and as a bare value, so every placement the templates may choose gives
// JSON, and the plug-in's own fill does the filling.
#include "template_layout/template_members.h"

#include <map>
#include <nlohmann/json.hpp>

#include "message/make_string.h"
#include "message/template_values.h"
#include "template_layout/json_fault.h"

namespace userstat_template_layout {
namespace {

enum class side { message = 1, payload = 2 };

// Nine digits, so that the marker fits the 32-bit build's timestamp, and all
// markers of one length, so that no marker holds another.
std::time_t marker_number(side from, size_t index) {
    return static_cast<std::time_t>(491000471 + static_cast<int>(from) * 100000 +
                                    static_cast<int>(index) * 1000);
}
std::string marker(side from, size_t index) { return std::to_string(marker_number(from, index)); }

// Follows the reader's place in the document and notes the path of every
// scalar that holds a marker; keys are not members' values and are passed by.
class marker_tracer : public json_fault_reader<nlohmann::json> {
  public:
    marker_tracer(const std::string& text, std::vector<std::string> markers)
        : json_fault_reader(text), markers_(std::move(markers)) {}

    std::map<std::string, std::vector<std::string>> found;

    bool null() override { return scalar(std::string()); }
    bool boolean(bool) override { return scalar(std::string()); }
    bool number_integer(number_integer_t value) override { return scalar(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(std::to_string(value)); }
    bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
    bool string(string_t& text) override { return scalar(text); }
    bool start_object(std::size_t) override {
        levels_.push_back({true, std::string(), 0});
        return true;
    }
    bool key(string_t& name) override {
        levels_.back().key = name;
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override {
        levels_.push_back({false, std::string(), 0});
        return true;
    }
    bool end_array() override { return leave(); }

  private:
    struct level {
        bool object;
        std::string key;
        size_t index;
    };
    std::vector<level> levels_;
    std::vector<std::string> markers_;

    std::vector<std::string> path() const {
        std::vector<std::string> parts;
        for (const level& each : levels_)
            parts.push_back(each.object ? each.key : "[" + std::to_string(each.index) + "]");
        return parts;
    }
    void next_element() {
        if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    }
    bool scalar(const std::string& text) {
        for (const std::string& each : markers_)
            if (text.find(each) != std::string::npos && !found.count(each)) found[each] = path();
        next_element();
        return true;
    }
    bool leave() {
        levels_.pop_back();
        next_element();
        return true;
    }
};

// The text as the fill reads it: up to its first zero byte.
std::string as_filled(const std::string& content) { return content.substr(0, content.find('\0')); }

struct traced {
    std::map<std::string, std::vector<std::string>> paths;
    std::string error;  // empty when the text is JSON
};

traced trace(const std::string& document, std::vector<std::string> markers) {
    marker_tracer tracer(document, std::move(markers));
    traced result;
    if (!read_json(document, tracer) && tracer.fault)
        result.error = "at byte " + std::to_string(tracer.fault->offset) + ": " + tracer.fault->reason;
    result.paths = std::move(tracer.found);
    return result;
}

}  // namespace

layout_analysis analyse_layout(const std::string& message_template, const std::string& payload_template) {
    const std::vector<template_value_entry>& message_list = message_value_list();
    const std::vector<template_value_entry>& payload_list = payload_value_list();
    layout_analysis layout;
    for (const template_value_entry& value : message_list) layout.members.push_back({value.key, {}});
    for (const template_value_entry& value : payload_list) layout.members.push_back({value.key, {}});

    std::vector<fill_value> message_fill;
    std::vector<std::string> message_markers;
    for (size_t i = 0; i < message_list.size(); ++i) {
        message_markers.push_back(marker(side::message, i));
        message_fill.push_back(message_markers.back());
    }
    std::vector<fill_value> payload_fill;
    std::vector<std::string> payload_markers;
    for (size_t i = 0; i < payload_list.size(); ++i) {
        payload_markers.push_back(marker(side::payload, i));
        if (payload_list[i].kind == value_kind::integer)
            payload_fill.push_back(marker_number(side::payload, i));
        else
            payload_fill.push_back(payload_markers.back());
    }

    std::string refusal;
    const std::string message_text = as_filled(message_template);
    const std::string message = fill_template(message_text.c_str(), message_fill, refusal);
    if (!refusal.empty()) {
        layout.error = "the message template: " + refusal;
        return layout;
    }
    // First with a marker for the message, which places the payload's own
    // values and the member that holds the message whatever the message is.
    const std::string payload_text = as_filled(payload_template);
    const std::string outline = fill_template(payload_text.c_str(), payload_fill, refusal);
    if (!refusal.empty()) {
        layout.error = "the payload template: " + refusal;
        return layout;
    }
    const traced own = trace(outline, payload_markers);
    for (size_t i = 0; i < payload_markers.size(); ++i) {
        const auto found = own.paths.find(payload_markers[i]);
        if (found != own.paths.end()) layout.members[message_list.size() + i].path = found->second;
    }
    if (!own.error.empty()) {
        layout.error = "the payload template does not give JSON, " + own.error;
        return layout;
    }
    // Then the whole document, where the message's values stand at their
    // full paths.
    payload_fill.back() = message;
    const std::string document = fill_template(payload_text.c_str(), payload_fill, refusal);
    const traced whole = trace(document, message_markers);
    for (size_t i = 0; i < message_markers.size(); ++i) {
        const auto found = whole.paths.find(message_markers[i]);
        if (found != whole.paths.end()) layout.members[i].path = found->second;
    }
    if (!whole.error.empty()) layout.error = "the document does not give JSON, " + whole.error;
    return layout;
}

std::string path_text(const std::vector<std::string>& path) {
    std::string text;
    for (const std::string& part : path) {
        if (!text.empty() && part.rfind('[', 0) != 0) text += '.';
        text += part;
    }
    return text;
}

std::string member_name(const std::vector<std::string>& path) {
    for (auto part = path.rbegin(); part != path.rend(); ++part)
        if (part->rfind('[', 0) != 0) return *part;
    return std::string();
}

}  // namespace userstat_template_layout
