// The installation facts as the plug-in reads them: which variables, in
// which order, through which host services, and the log lines; the rules
// that make the texts are message/fact_rules.cpp's.
#include "message/installation_facts.h"

#include <cstdint>
#include <optional>

#include "message/fact_rules.h"
#include "userstat/host.h"

// Only the two exact names give "64"; any other text, an empty one included, gives "32".
std::string arch_bits(session_t*) {
    const std::string arch = get_arch();
    print_log("prepare_user_stat_data: sys_arch is %s", arch.c_str());
    return arch == "x86_64" || arch == "amd64" ? "64" : "32";
}

void log_abbr_to_install(session_t* session) {
    print_log("prepare_user_stat_data: abbr_to_install=%s",
              env_get_string(session, "PRODUCTS_ABBR_TO_INSTALL").c_str());
}

std::string install_status(session_t* session) {
    const std::string status = install_status_of(env_get_string(session, "KOVA_EXIT_CODE"));
    print_log("prepare_user_stat_data: install_status=%s", status.c_str());
    return status;
}

std::string product_name(session_t* session) {
    const char* variable = product_name_variable(env_exists(session, "SUITE_NAME_MULTILINE"));
    const text_services installer = {
        [session](const std::string& text) { return expand_operand(session, text, true); },
        [](const std::string& text, const std::string& what, const std::string& with) {
            return replaceAllSubstrings(text, what, with);
        },
    };
    const std::string escaped = shaped_product_name(env_get_string(session, variable), installer);
    print_log("prepare_user_stat_data: product_name=%s", escaped.c_str());
    return escaped;
}

std::string installer_mode(session_t* session) {
    if (env_get_string(session, "ONLINE_INSTALLER_MODE") != "1") return "offline";
    print_log("prepare_user_stat_data: online installer mode detected");
    return "online";
}

// Only the presence of a variable counts, not its value, and "gui" wins when both are set.
std::string ui_mode(session_t* session) {
    if (env_exists(session, "gui")) {
        print_log("prepare_user_stat_data: gui mode detected");
        return "gui";
    }
    if (env_exists(session, "silent")) {
        print_log("prepare_user_stat_data: silent mode detected");
        return "silent";
    }
    return "cli";
}

std::string current_dialog(session_t* session) {
    return or_not_available(env_get_string(session, "CURRENT_DIALOG"));
}

std::string eclipse_integration_type(session_t* session) {
    return or_not_available(env_get_string(session, "KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE"));
}

std::string mode(session_t* session) {
    // The installer's mode is read only when it counts.
    const bool download_only = env_exists(session, "download_only");
    return run_mode_of(download_only, download_only ? std::string() : env_get_string(session, "KOVA_MODE"));
}

std::string download_time(session_t* session) {
    std::optional<std::string> seconds;
    if (env_exists(session, "KOVA_USER_STAT_DOWNLOAD_TIME"))
        seconds = env_get_string(session, "KOVA_USER_STAT_DOWNLOAD_TIME");
    return download_time_of(seconds);
}

// Adds both durations, a missing one counting as 0: 40 and 2 give "42", 40 alone gives "40". "NA"
// needs both to be absent.
std::string install_time(session_t* session) {
    const bool has_install = env_exists(session, "KOVA_USER_STAT_INSTALL_TIME");
    const bool has_removal = env_exists(session, "KOVA_USER_STAT_UNINSTALL_TIME");
    if (!has_install && !has_removal) return not_available;
    const long long install =
        has_install ? strtoint(env_get_string(session, "KOVA_USER_STAT_INSTALL_TIME")) : 0;
    const long long removal =
        has_removal ? strtoint(env_get_string(session, "KOVA_USER_STAT_UNINSTALL_TIME")) : 0;
    // The statistics carry the total as an unsigned 32-bit number, so it wraps.
    std::uint32_t total = static_cast<std::uint32_t>(install) + static_cast<std::uint32_t>(removal);
    // Catches a wrapped sum as well as two zeros: 4294967295 plus 1 wraps to 0 and is reported as
    // "1".
    if (total == 0) total = 1;
    return inttostr(static_cast<long long>(total));
}
