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
    std::optional<std::string> units_retcodes;  // "name:code" items, as posted
    std::optional<std::string> prereqs;         // "name:state" items, as posted
    std::optional<std::string> integration_type;
    std::optional<std::string> action;
};

// The CPU vendor within the plug-in's CPU record, a JSON text whose Caption
// begins with the vendor: "GenuineIntel Family 6 Model ...".
std::optional<std::string> cpu_vendor_of(const std::string& cpu_record);

// The document's own time, the one column that is a number: its value key
// and the store's column.
inline constexpr char timestamp_key[] = "timestamp";
inline constexpr char timestamp_column[] = "sent_at";

// A column kept as text: the value key whose member fills it, the store's
// column, and where the record holds it. A member that holds more than the
// column (the CPU record) gives the column through `from_member`.
struct text_column {
    const char* key;
    const char* column;
    std::optional<std::string> record::*member;
    std::optional<std::string> (*from_member)(const std::string& text) = nullptr;
};

// Every text column, in the store's order: the extraction, the store's
// insert and anything else that walks a record's texts read this table.
inline constexpr text_column text_columns[] = {
    {"product_name", "product", &record::product},
    {"suite_version", "version", &record::version},
    {"platform", "platform", &record::platform},
    {"platform_details", "release_text", &record::release},
    {"arch_bits", "arch_bits", &record::arch_bits},
    {"source", "source", &record::source},
    {"installed_products", "products", &record::products},
    {"install_status", "install_status", &record::install_status},
    {"mode", "mode", &record::mode},
    {"installer_mode", "installer_mode", &record::installer_mode},
    {"ui_mode", "ui_mode", &record::ui_mode},
    {"lang", "lang", &record::lang},
    {"machine_code", "machine_code", &record::machine_code},
    {"cpu_info", "cpu_vendor", &record::cpu_vendor, &cpu_vendor_of},
    {"current_dialog", "current_dialog", &record::current_dialog},
    {"visited_dialogs", "visited_dialogs", &record::visited_dialogs},
    {"install_time", "install_time", &record::install_time},
    {"download_time", "download_time", &record::download_time},
    {"units_retcodes", "units_retcodes", &record::units_retcodes},
    {"prereqs", "prereqs", &record::prereqs},
    {"integration_type", "integration_type", &record::integration_type},
    {"action", "action", &record::action},
};

// The members that `where` names, read from `document`. A member that is
// missing is null; a member that holds an object or array is its JSON text.
record extract_record(const nlohmann::json& document, const layout& where);

// The members of `where` that extract_record reads: a parse needs no others.
layout members_read(const layout& where);

}  // namespace userstat_collector
