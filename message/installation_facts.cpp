// The installation facts: where each comes from, its default and its mapping
// onto the fixed texts of the statistics. Every comparison is exact and
// case-sensitive, as the installer writes these values itself.
#include "message/installation_facts.h"

#include <cstdint>
#include <vector>

#include "machine/interfaces.h"
#include "machine/machine_code.h"
#include "message/json_escape.h"
#include "userstat/host.h"

namespace {

// Turns raw installer variables into the short texts that the statistics carry. The functions keep
// no state between calls and do not call one another, so within this code their order is free;
// what they share is the read-only "NA" text and the exit-code table. Most read the session
// through env_exists and env_get_string, while arch_bits asks the host for the architecture and
// machine_code starts from the network interfaces.
const char not_available[] = "NA";

struct exit_code_row {
    const char* exit_code;
    const char* status;
};
// Codes are compared as text, so "0" matches but "00" does not. A code without a row here is
// reported as "NA".
const exit_code_row exit_codes[] = {
    {"0", "success"}, {"3", "success"}, {"2", "fail"}, {"1", "fail"}, {"4", "cancel"},
};

std::string or_not_available(const std::string& text) { return text.empty() ? not_available : text; }

}  // namespace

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
    const std::string exit_code = env_get_string(session, "KOVA_EXIT_CODE");
    std::string status = not_available;
    for (const auto& row : exit_codes) {
        if (exit_code == row.exit_code) {
            status = row.status;
            break;
        }
    }
    print_log("prepare_user_stat_data: install_status=%s", status.c_str());
    return status;
}

std::string product_name(session_t* session) {
    // A set but empty multi-line name still wins over the single-line one.
    const std::string raw = env_exists(session, "SUITE_NAME_MULTILINE")
                                ? env_get_string(session, "SUITE_NAME_MULTILINE")
                                : env_get_string(session, "SUITE_NAME");
    // The order matters: expansion can bring in line feeds of its own, and escaping first would
    // turn each into a backslash and an "n", which the replacement would no longer find.
    const std::string one_line = replaceAllSubstrings(expand_operand(session, raw, true), "\n", " ");
    // The result is already escaped; escaping it a second time would double its backslashes.
    const std::string escaped = StringToJSON(one_line);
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

std::string machine_code() {
    const std::vector<std::string> addresses = getMACaddresses();
    // A failed scan has no first address; its code is that of the fallback
    // text, so the field always holds four characters.
    const std::string address = addresses.empty() ? std::string(fallback_mac_text) : addresses.front();
    const unsigned short checksum = ChkSum16(Upper(address));
    const std::string code = Base26(static_cast<unsigned long long>(checksum & 0xFFFFu), 4);
    // The label says mac_address, but what is logged is the derived code, not the address.
    print_log("prepare_user_stat_data: mac_address=%s", code.c_str());
    return code;
}

std::string current_dialog(session_t* session) {
    return or_not_available(env_get_string(session, "CURRENT_DIALOG"));
}

std::string eclipse_integration_type(session_t* session) {
    return or_not_available(env_get_string(session, "KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE"));
}

// The presence of download_only overrides KOVA_MODE, which otherwise passes through unchanged,
// with no "NA" for an empty text.
std::string mode(session_t* session) {
    if (env_exists(session, "download_only")) return "download";
    return env_get_string(session, "KOVA_MODE");
}

std::string download_time(session_t* session) {
    if (!env_exists(session, "KOVA_USER_STAT_DOWNLOAD_TIME")) return not_available;
    const std::string time = env_get_string(session, "KOVA_USER_STAT_DOWNLOAD_TIME");
    // Only the exact text "0" is raised to "1"; the value is never parsed, so "00" stays as it is.
    return time == "0" ? "1" : time;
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
