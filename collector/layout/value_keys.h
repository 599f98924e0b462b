// The stable names of the template values, in the order the fills take them.
#pragma once

#include <array>

namespace userstat_collector {

inline constexpr std::array<const char*, 15> message_value_keys = {
    "product_name",   "mode",           "install_status", "installer_mode", "ui_mode",
    "lang",           "machine_code",   "cpu_info",       "current_dialog", "visited_dialogs",
    "units_retcodes", "prereqs",        "install_time",   "download_time",  "integration_type"};

inline constexpr std::array<const char*, 10> payload_value_keys = {
    "timestamp", "product_name", "action",     "suite_version",      "platform",
    "platform_details", "arch_bits", "source", "installed_products", "message"};

}  // namespace userstat_collector
