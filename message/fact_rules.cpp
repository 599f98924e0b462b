// The installation facts' rules: the exit-code map, the product name's
// shaping, the mode and the defaults. Every comparison is exact and
// case-sensitive, as the installer writes these values itself.
#include "message/fact_rules.h"

#include "message/json_escape.h"

const char not_available[] = "NA";

namespace {

struct exit_code_row {
    const char* exit_code;
    const char* status;
};
const exit_code_row exit_codes[] = {
    {"0", "success"}, {"3", "success"}, {"2", "fail"}, {"1", "fail"}, {"4", "cancel"},
};

}  // namespace

std::string install_status_of(const std::string& exit_code) {
    for (const auto& row : exit_codes)
        if (exit_code == row.exit_code) return row.status;
    return not_available;
}

const char* product_name_variable(bool multiline_name_is_set) {
    return multiline_name_is_set ? "SUITE_NAME_MULTILINE" : "SUITE_NAME";
}

std::string shaped_product_name(const std::string& raw_name, const text_services& installer) {
    return StringToJSON(installer.replace_all(installer.expand_references(raw_name), "\n", " "));
}

std::string run_mode_of(bool download_only, const std::string& installer_mode) {
    return download_only ? "download" : installer_mode;
}

std::string download_time_of(const std::optional<std::string>& seconds) {
    if (!seconds) return not_available;
    return *seconds == "0" ? "1" : *seconds;
}

std::string or_not_available(const std::string& text) { return text.empty() ? not_available : text; }
