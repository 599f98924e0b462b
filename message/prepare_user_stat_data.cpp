// The order of the whole gathering: early facts, the two templates, late
// facts, the message fill, the machine's distribution and products, and the
// payload fill that wraps the message. A template that cannot be read gives
// the empty document with two error lines, what and why; one that cannot be
// filled gives it with one line that says why.
#include "message/prepare_user_stat_data.h"

#include <ctime>

#include "base/error_line.h"
#include "base/host_buffer.h"
#include "base/unreadable_reason.h"
#include "machine/cpu.h"
#include "machine/distribution.h"
#include "machine/network_origin.h"
#include "machine/products.h"
#include "message/installation_facts.h"
#include "message/make_string.h"
#include "message/payload_values.h"
#include "message/template_values.h"
#include "userstat/host.h"

namespace {

std::string template_folder(session_t* session) {
    return env_get_string(session, "TEMP_FOLDER") + "/kova_user_stat";
}

// The line after "... template is NULL": which file was read, why the plug-in
// thinks it could not be, and whether the folder came from an unset
// TEMP_FOLDER, which is the usual cause of a path at the root.
void report_unread_template(session_t* session, const std::string& path) {
    std::string reason = unreadable_reason(path);
    if (reason.empty()) reason = "the file is readable, but the installer gave no text for it";
    const char* unset = env_exists(session, "TEMP_FOLDER") ? "" : " (TEMP_FOLDER is not set)";
    report_error("prepare_user_stat_data: cannot read %s: %s%s", path.c_str(), reason.c_str(), unset);
}

}  // namespace

std::string prepare_user_stat_data(session_t* session) {
    // Early facts, in the order their log lines appear.
    const std::string bits = arch_bits(session);
    const std::string source = GetSource();
    log_abbr_to_install(session);
    const std::string status = install_status(session);
    const std::string product = product_name(session);
    const std::string installer = installer_mode(session);
    const std::string ui = ui_mode(session);
    const std::string code = machine_code();
    const std::string cpu_info = get_cpuinfo();
    const std::string dialog = current_dialog(session);
    const std::string eclipse = eclipse_integration_type(session);

    // The two templates, read before any fact that only the fill needs.
    const std::string folder = template_folder(session);
    const std::string message_path = folder + "/message_template.json";
    host_buffer message_template = read_host_file(message_path);
    if (!message_template) {
        report_error("prepare_user_stat_data: message template is NULL");
        report_unread_template(session, message_path);
        return std::string();
    }
    const std::string payload_path = folder + "/payload_template.json";
    host_buffer payload_template = read_host_file(payload_path);
    if (!payload_template) {
        report_error("prepare_user_stat_data: payload template is NULL");
        report_unread_template(session, payload_path);
        return std::string();
    }

    // Late facts.
    const std::string run_mode = mode(session);
    const std::string download = download_time(session);
    const std::string install = install_time(session);
    const std::string lang = env_get_string(session, "LANG");
    const std::string visited = env_get_string(session, "KOVA_USER_STAT_VISITED_DIALOGS");
    const std::string retcodes = env_get_string(session, "KOVA_USER_STAT_UNITS_RETCODES");
    const std::string prereqs = env_get_string(session, "KOVA_USER_STAT_PREREQS");

    // The message. A refused fill ends the assembly: a document without its
    // message is never sent.
    fill_values<message_slot> message_values(message_value_list());
    message_values.set(message_slot::product_name, product);
    message_values.set(message_slot::mode, run_mode);
    message_values.set(message_slot::install_status, status);
    message_values.set(message_slot::installer_mode, installer);
    message_values.set(message_slot::ui_mode, ui);
    message_values.set(message_slot::lang, lang);
    message_values.set(message_slot::machine_code, code);
    message_values.set(message_slot::cpu_info, cpu_info);
    message_values.set(message_slot::current_dialog, dialog);
    message_values.set(message_slot::visited_dialogs, visited);
    message_values.set(message_slot::units_retcodes, retcodes);
    message_values.set(message_slot::prereqs, prereqs);
    message_values.set(message_slot::install_time, install);
    message_values.set(message_slot::download_time, download);
    message_values.set(message_slot::integration_type, eclipse);
    std::string refusal;
    const std::string message =
        fill_template(message_template.get(), message_values.values(), refusal, message_values.by_position());
    message_template.reset();
    if (!refusal.empty()) {
        report_error("prepare_user_stat_data: message template cannot be filled: %s", refusal.c_str());
        return std::string();
    }

    // What the machine has installed.
    payload_facts facts;
    host_buffer details(GetPlatformDetais());
    print_log("prepare_user_stat_data: PlatformDetails=%s", details ? details.get() : "(null)");
    if (details) facts.release_text = std::string(details.get());
    details.reset();
    facts.installed_products = GetInstalledZarvoProducts();
    print_log("prepare_user_stat_data: InstalledProducts=%s", facts.installed_products.c_str());

    // The payload, which carries the message unescaped, last.
    facts.timestamp = std::time(nullptr);
    facts.product_name = product;
    facts.suite_version = env_get_string(session, "SUITE_VERSION");
    facts.platform = env_get_string(session, "KOVA_PLATFORM");
    facts.arch_bits = bits;
    facts.source = source;
    facts.message = message;
    const fill_values<payload_slot> values = payload_values(facts);
    std::string document =
        fill_template(payload_template.get(), values.values(), refusal, values.by_position());
    payload_template.reset();
    if (!refusal.empty())
        report_error("prepare_user_stat_data: payload template cannot be filled: %s", refusal.c_str());
    return document;
}
