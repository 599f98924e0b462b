// The columns that the collector extracts from one document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collector/layout/layout.h"

namespace userstat_collector {

struct record {
    std::optional<std::int64_t> timestamp;  // seconds since the epoch, when the member is an integer
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> platform;
    std::optional<std::string> release;  // the distribution's release text, whole
    std::optional<std::string> arch_bits;
    std::optional<std::string> source;
    std::optional<std::string> products;  // the products already present, as posted
    std::optional<std::string> install_status;
    std::optional<std::string> mode;
    std::optional<std::string> installer_mode;
    std::optional<std::string> ui_mode;
    std::optional<std::string> lang;
    std::optional<std::string> machine_code;
    std::optional<std::string> cpu_vendor;
    std::optional<std::string> current_dialog;
    std::optional<std::string> visited_dialogs;
    std::optional<std::string> install_time;
    std::optional<std::string> download_time;
};

// The members that `where` names, read from `document`. A member that is
// missing is null; a member that holds an object or array is its JSON text.
record extract_record(const nlohmann::json& document, const layout& where);

// The members of `where` that extract_record reads: a parse needs no others.
layout members_read(const layout& where);

// The CPU vendor within the plug-in's CPU record, a JSON text whose Caption
// begins with the vendor: "GenuineIntel Family 6 Model ...".
std::optional<std::string> cpu_vendor_of(const std::string& cpu_record);

}  // namespace userstat_collector
