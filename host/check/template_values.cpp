// The values of both templates as the plug-in gives them, with the samples
// that the template checker fills in.
#include "host/check/template_values.h"

#include <ctime>

#include "host/run/text_services.h"
#include "machine/cpu_record.h"
#include "message/json_escape.h"

namespace userstat_host {
namespace {

// Stands in for a dialog or integration type that is unset or empty, and for a download time that
// is unset.
const char not_available[] = "NA";

// Samples of what the plug-in finds on a machine: a processor, a release
// text with the slashes and line feeds that real ones have, two products.
const char sample_caption[] = "GenuineIntel Family 6 Model 85 Stepping 7";
const char sample_model_name[] = "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz";
const char sample_release[] =
    "PRETTY_NAME=Debian GNU/Linux 12 (bookworm)\nNAME=Debian GNU/Linux\nVERSION_ID=12\n"
    "HOME_URL=https://www.debian.org/\n";
const char sample_products[] = "KCC_2026.0.1;KMX_2025.2;";
const std::time_t sample_timestamp = 1767225600;  // 2026-01-01 00:00:00 UTC

// Where each escaped field stands in the value lists.
constexpr size_t message_product_name = static_cast<size_t>(message_slot::product_name);
// These constants index the filled value vectors directly. That works because from_list puts the
// sample of slot n at index n, so the enumerators must number the entries of the value lists from
// 0, in the same order.
constexpr size_t message_cpu_record = static_cast<size_t>(message_slot::cpu_info);
constexpr size_t payload_product_name = static_cast<size_t>(payload_slot::product_name);
constexpr size_t payload_platform_details = static_cast<size_t>(payload_slot::platform_details);
constexpr size_t payload_installed_products = static_cast<size_t>(payload_slot::installed_products);

// The checker's values in the list's order, with the list's names and kinds
// and a sample for each slot.
template <typename Slot, typename Sample>
std::vector<template_value> from_list(const std::vector<template_value_entry>& list, Sample sample) {
    // The index is cast to the slot, so names and kinds come from the list while the sample comes
    // from the enumerator. If the two orders drifted apart, a sample would land under another
    // value's name.
    std::vector<template_value> values;
    for (size_t slot = 0; slot < list.size(); ++slot)
        values.push_back({list[slot].key, list[slot].name, list[slot].kind, sample(static_cast<Slot>(slot))});
    return values;
}

// An unset variable and one set to nothing both give the empty text; use is_set where the
// difference matters.
std::string variable(const variable_map& variables, const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

// True also for a variable set to the empty text.
bool is_set(const variable_map& variables, const std::string& name) { return variables.count(name) != 0; }

std::string or_not_available(const std::string& text) { return text.empty() ? not_available : text; }

// The product name as the plug-in makes it: the multi-line name when it is
// set, the installer's references expanded, line feeds made blanks, escaped.
std::string product_name(const variable_map& variables) {
    // Being set decides, not having text: a SUITE_NAME_MULTILINE that is set but empty still wins
    // over SUITE_NAME and gives an empty name.
    const std::string raw = is_set(variables, "SUITE_NAME_MULTILINE")
                                ? variable(variables, "SUITE_NAME_MULTILINE")
                                : variable(variables, "SUITE_NAME");
    // The order matters. Expanding first lets line feeds that come in through a referenced
    // variable become blanks too, and escaping last covers the text the references brought in. A
    // reference to an unset variable is looked up as the empty text.
    const std::string expanded =
        expand_references(raw, [&](const std::string& name) { return variable(variables, name); });
    return StringToJSON(replace_all(expanded, "\n", " "));
}

// Unset gives "NA" and exactly "0" gives "1"; any other text passes unchanged, so a variable set
// to nothing gives an empty value, not "NA".
std::string download_time(const variable_map& variables) {
    if (!is_set(variables, "KOVA_USER_STAT_DOWNLOAD_TIME")) return not_available;
    const std::string time = variable(variables, "KOVA_USER_STAT_DOWNLOAD_TIME");
    return time == "0" ? "1" : time;
}

// Repeats a 16-byte pattern of quotes, a backslash and blanks, then cuts to the exact size: 20
// takes two copies, 32 bytes, and drops 12. For 4096 the 256 copies fit exactly.
std::string long_text(size_t size) {
    static const char pattern[] = "Kova \"Studio\" \\ ";
    std::string text;
    while (text.size() < size) text += pattern;
    text.resize(size);
    return text;
}

// The raw text is unescaped; hostile_value_sets escapes it or hands it to cpu_record. The utf8
// flag tells whether the raw bytes are valid UTF-8, and goes along into each set.
struct hostile_text {
    const char* what;
    std::string raw;
    bool utf8;
};

std::vector<hostile_text> hostile_texts() {
    std::string controls = "Kova";
    // Bytes 1 to 31; the zero byte is left out.
    for (char byte = 1; byte < 0x20; ++byte) controls += byte;
    // 0x7F is still a one-byte UTF-8 character, so this text keeps its utf8 flag true. The blank
    // ends the hex escape.
    controls += "\x7F Studio";
    // The last literal is split after \xE9 because a hex escape takes every hex digit that
    // follows, and the "d" of "dition" is one. 0xE9 opens a three-byte sequence that "d" cannot
    // continue, and 0xFF never occurs in UTF-8.
    return {
        {"quotes", "Kova \"Studio\" \"2026\"", true},
        {"backslashes", "C:\\Kova\\Studio\\", true},
        {"control bytes", controls, true},
        {"a long text", long_text(4096), true},
        {"bytes that are not UTF-8",
         "Kova Studio \xE9"
         "dition \xFF",
         false},
    };
}

}  // namespace

std::string describe_role(value_role role) {
    switch (role) {
        case value_role::escaped_text:
            return "text, escaped by the plug-in";
        case value_role::plugin_word:
            return "text, a word or number of the plug-in's own";
        case value_role::installer_text:
            return "text, the installer's, escaped by the fill where it stands inside a JSON string";
        case value_role::number_text:
            return "text of digits";
        case value_role::json_object:
            return "a JSON object, inserted as it is";
        case value_role::integer:
            return "integer";
    }
    return "";
}

// Values an installer variable supplies are read from the given map; what the plug-in would find
// or decide at run time gets a fixed sample. The lambda names its return type because its branches
// give different types.
std::vector<template_value> message_values(const variable_map& variables) {
    auto sample = [&](message_slot slot) -> fill_value {
        switch (slot) {
            case message_slot::product_name:
                return product_name(variables);
            case message_slot::mode:
                // Only the presence of download_only counts, so even an empty one gives
                // "download", whatever KOVA_MODE holds.
                return is_set(variables, "download_only") ? "download" : variable(variables, "KOVA_MODE");
            case message_slot::install_status:
                return std::string("success");
            case message_slot::installer_mode:
                return std::string("online");
            case message_slot::ui_mode:
                return std::string("gui");
            case message_slot::lang:
                return variable(variables, "LANG");
            case message_slot::machine_code:
                return std::string("HQ4T");
            case message_slot::cpu_info:
                // The record goes in without StringToJSON, unlike the product name: it is a whole
                // object, whose own quotes must stay.
                return cpu_record(sample_caption, sample_model_name);
            case message_slot::current_dialog:
                // An empty dialog becomes "NA", while the visited dialogs, return codes and
                // prerequisites below stay empty when unset.
                return or_not_available(variable(variables, "CURRENT_DIALOG"));
            case message_slot::visited_dialogs:
                return variable(variables, "KOVA_USER_STAT_VISITED_DIALOGS");
            case message_slot::units_retcodes:
                return variable(variables, "KOVA_USER_STAT_UNITS_RETCODES");
            case message_slot::prereqs:
                return variable(variables, "KOVA_USER_STAT_PREREQS");
            case message_slot::install_time:
                return std::string("183");
            case message_slot::download_time:
                return download_time(variables);
            case message_slot::integration_type:
                return or_not_available(variable(variables, "KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE"));
        }
        return std::string();
    };
    return from_list<message_slot>(message_value_list(), sample);
}

std::vector<template_value> payload_values(const variable_map& variables) {
    auto sample = [&](payload_slot slot) -> fill_value {
        switch (slot) {
            case payload_slot::timestamp:
                // The one sample here that is a number and not text.
                return sample_timestamp;
            case payload_slot::product_name:
                return product_name(variables);
            case payload_slot::action:
                return std::string("install");
            case payload_slot::suite_version:
                return variable(variables, "SUITE_VERSION");
            case payload_slot::platform:
                return variable(variables, "KOVA_PLATFORM");
            case payload_slot::platform_details:
                return StringToJSON(sample_release);
            case payload_slot::arch_bits:
                return std::string("64");
            case payload_slot::source:
                return std::string("external");
            case payload_slot::installed_products:
                return StringToJSON(sample_products);
            // Left empty because this value is the filled message template, which is not at hand
            // here.
            case payload_slot::message:
                return std::string();
        }
        return std::string();
    };
    return from_list<payload_slot>(payload_value_list(), sample);
}

// Each set starts from the ordinary samples and spoils a single field, so a document that breaks
// points to the field and the text that broke it. Five texts times four fields give 20 sets.
std::vector<hostile_values> hostile_value_sets(const variable_map& variables) {
    std::vector<fill_value> message;
    for (const template_value& value : message_values(variables)) message.push_back(value.sample);
    std::vector<fill_value> payload;
    for (const template_value& value : payload_values(variables)) payload.push_back(value.sample);

    std::vector<hostile_values> sets;
    for (const hostile_text& text : hostile_texts()) {
        const std::string escaped = StringToJSON(text.raw);
        // The product name stands in both templates, so this set changes both sides; the other
        // three change one.
        hostile_values product{"product name", text.what, text.utf8, message, payload};
        product.message[message_product_name] = escaped;
        product.payload[payload_product_name] = escaped;
        hostile_values cpu{"CPU record", text.what, text.utf8, message, payload};
        // The raw text is passed here, not the escaped one: cpu_record builds the object, so its
        // own handling of the model name is what gets tried.
        cpu.message[message_cpu_record] = cpu_record(sample_caption, text.raw);
        hostile_values details{"platform details", text.what, text.utf8, message, payload};
        details.payload[payload_platform_details] = escaped;
        hostile_values products{"installed products", text.what, text.utf8, message, payload};
        products.payload[payload_installed_products] = escaped;
        // The loop goes over pointers so that each set can be moved into the list; a braced list
        // of the sets themselves would copy their vectors.
        for (hostile_values* set : {&product, &cpu, &details, &products}) sets.push_back(std::move(*set));
    }
    return sets;
}

}  // namespace userstat_host
