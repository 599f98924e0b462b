// The two value lists. A row's place is its slot, so a row is added, moved or
// removed here and in the slot enumeration together.
#include "message/template_values.h"

// Ties each template value to its place in the fill and to whoever escapes it. fill_values takes
// one of the two lists, makes one value per row and asks escaping_of about that row's kind; set()
// then stores by the slot's number alone. Nothing compares a row's key with its slot, so two
// swapped rows still compile, but each value then gets the other's escaping flag.
value_escaping escaping_of(value_kind kind) {
    switch (kind) {
        case value_kind::escaped_text:
        case value_kind::plugin_word:
            return value_escaping::escaped;
        // The one kind that sets a true flag in fill_values::by_position(): lang, row 5 of the
        // message list, gives true there, while product_name, row 0, gives false.
        case value_kind::installer_text:
            return value_escaping::by_position;
        case value_kind::number_text:
        case value_kind::json_object:
        case value_kind::integer:
            return value_escaping::raw;
    }
    // The switch has no default, so a kind added without a case ends here and the fill is not told
    // to escape it.
    return value_escaping::raw;
}

const std::vector<template_value_entry>& message_value_list() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid between calls.
    static const std::vector<template_value_entry> list = {
        {"product_name", "product name", "SUITE_NAME_MULTILINE or SUITE_NAME, expanded, one line",
         value_kind::escaped_text},
        {"mode", "mode", "KOVA_MODE, or \"download\" when download_only is set", value_kind::installer_text},
        {"install_status", "install status", "success, fail or cancel, from KOVA_EXIT_CODE",
         value_kind::plugin_word},
        {"installer_mode", "installer mode", "online or offline, from ONLINE_INSTALLER_MODE",
         value_kind::plugin_word},
        {"ui_mode", "UI mode", "gui, silent or cli", value_kind::plugin_word},
        {"lang", "language", "LANG", value_kind::installer_text},
        {"machine_code", "machine code", "four letters derived from the network interfaces",
         value_kind::plugin_word},
        {"cpu_info", "CPU record", "the processor's record from the kernel's listing, escaped twice",
         value_kind::escaped_text},
        {"current_dialog", "current dialog", "CURRENT_DIALOG, or NA", value_kind::installer_text},
        {"visited_dialogs", "visited dialogs", "KOVA_USER_STAT_VISITED_DIALOGS", value_kind::installer_text},
        {"units_retcodes", "unit return codes", "KOVA_USER_STAT_UNITS_RETCODES", value_kind::installer_text},
        {"prereqs", "prerequisites", "KOVA_USER_STAT_PREREQS", value_kind::installer_text},
        {"install_time", "install time", "the install and removal times added, in seconds",
         value_kind::plugin_word},
        {"download_time", "download time", "KOVA_USER_STAT_DOWNLOAD_TIME (0 given as 1), or NA",
         value_kind::installer_text},
        {"integration_type", "integration type", "KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE, or NA",
         value_kind::installer_text},
    };
    return list;
}

// Ten rows, from timestamp at 0 to message at 9. With a row too few, set() for the last slot
// throws std::out_of_range from at(), which send_user_stat catches and turns into -1; with a row
// too many, the last value is never set.
const std::vector<template_value_entry>& payload_value_list() {
    static const std::vector<template_value_entry> list = {
        {"timestamp", "timestamp", "the time of the fill, in seconds since 1970", value_kind::integer},
        {"product_name", "product name", "as in the message", value_kind::escaped_text},
        {"action", "action", "the word \"install\"", value_kind::plugin_word},
        {"suite_version", "suite version", "SUITE_VERSION", value_kind::installer_text},
        {"platform", "platform", "KOVA_PLATFORM", value_kind::installer_text},
        {"platform_details", "platform details", "the distribution's release text, escaped, or null",
         value_kind::escaped_text},
        {"arch_bits", "architecture bits", "64 or 32", value_kind::number_text},
        {"source", "network origin", "internal, external or none", value_kind::plugin_word},
        {"installed_products", "installed products", "the products' UpdateID values, escaped, or null",
         value_kind::escaped_text},
        {"message", "message", "the filled message template", value_kind::json_object},
    };
    return list;
}
