// The values of both templates, in the order their conversions take them:
// the one list that the fill and the template checker both read, so that the
// checker cannot describe a value the plug-in does not put there.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "message/make_string.h"

// What a value is, and so how it may stand in a JSON template.
enum class value_kind {
    escaped_text,    // escaped by the plug-in before the fill, safe inside a JSON string
    plugin_word,     // a word or number of the plug-in's own, safe inside a JSON string
    installer_text,  // the installer's text as it gave it: escaped only where it stands
                     // inside a JSON string and is not valid content there
    number_text,     // digits only: a JSON number outside quotes, or the text of a string
    json_object,     // a JSON object, inserted as it is: it stands outside quotes
    integer,         // the timestamp, taken by %d, %i or %u
};

// Who makes a value safe for the document.
enum class value_escaping {
    escaped,      // the plug-in escaped it, or it needs no escaping
    by_position,  // the fill escapes it where it stands inside a JSON string
    raw,          // inserted as it is: a number or the message object
};

value_escaping escaping_of(value_kind kind);

struct template_value_entry {
    const char* key;   // "product_name": stable, for tools and reports
    const char* name;  // "product name": as the checker shows it
    const char* what;  // where the plug-in takes it from
    value_kind kind;
};

// The slots of the two lists, in fill order.
enum class message_slot {
    product_name,
    mode,
    install_status,
    installer_mode,
    ui_mode,
    lang,
    machine_code,
    cpu_info,
    current_dialog,
    visited_dialogs,
    units_retcodes,
    prereqs,
    install_time,
    download_time,
    integration_type,
};

enum class payload_slot {
    timestamp,
    product_name,
    action,
    suite_version,
    platform,
    platform_details,
    arch_bits,
    source,
    installed_products,
    message,
};

const std::vector<template_value_entry>& message_value_list();
const std::vector<template_value_entry>& payload_value_list();

// The values of one fill, each set by its slot, in list order.
template <typename Slot>
class fill_values {
  public:
    explicit fill_values(const std::vector<template_value_entry>& list) : values_(list.size()) {
        for (const template_value_entry& entry : list)
            by_position_.push_back(escaping_of(entry.kind) == value_escaping::by_position);
    }
    void set(Slot slot, fill_value value) { values_.at(static_cast<size_t>(slot)) = std::move(value); }
    const std::vector<fill_value>& values() const { return values_; }
    // Per value: whether the fill escapes it by where it stands.
    const std::vector<bool>& by_position() const { return by_position_; }

  private:
    std::vector<fill_value> values_;
    std::vector<bool> by_position_;
};
