// The order of the whole gathering: the early facts, the two templates, the
// late facts, the message fill, the machine's distribution and products, and the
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
#include "machine/machine_code.h"
#include "machine/network_origin.h"
#include "machine/products.h"
#include "message/installation_facts.h"
#include "message/make_string.h"
#include "message/message_values.h"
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

// The facts gathered before the templates are read, in the order their log
// lines appear: most of the message's, and the payload's word size and
// source.
void gather_early(session_t* session, message_facts& message, payload_facts& payload) {
    payload.arch_bits = arch_bits(session);
    payload.source = GetSource();
    log_abbr_to_install(session);
    message.install_status = install_status(session);
    message.product_name = product_name(session);
    message.installer_mode = installer_mode(session);
    message.ui_mode = ui_mode(session);
    message.machine_code = machine_code();
    message.cpu_info = get_cpuinfo();
    message.current_dialog = current_dialog(session);
    message.integration_type = eclipse_integration_type(session);
}

// The rest of the message's facts, gathered once both templates are at hand.
void gather_late(session_t* session, message_facts& message) {
    message.mode = mode(session);
    message.download_time = download_time(session);
    message.install_time = install_time(session);
    message.lang = env_get_string(session, "LANG");
    message.visited_dialogs = env_get_string(session, "KOVA_USER_STAT_VISITED_DIALOGS");
    message.units_retcodes = env_get_string(session, "KOVA_USER_STAT_UNITS_RETCODES");
    message.prereqs = env_get_string(session, "KOVA_USER_STAT_PREREQS");
}

}  // namespace

std::string prepare_user_stat_data(session_t* session) {
    message_facts message;
    payload_facts payload;
    gather_early(session, message, payload);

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

    gather_late(session, message);

    // The message. A refused fill ends the assembly: a document without its
    // message is never sent.
    const fill_values<message_slot> message_fill = message_values(message);
    std::string refusal;
    const std::string filled_message =
        fill_template(message_template.get(), message_fill.values(), refusal, message_fill.by_position());
    message_template.reset();
    if (!refusal.empty()) {
        report_error("prepare_user_stat_data: message template cannot be filled: %s", refusal.c_str());
        return std::string();
    }

    // What the machine has installed.
    host_buffer details(GetPlatformDetais());
    print_log("prepare_user_stat_data: PlatformDetails=%s", details ? details.get() : "(null)");
    if (details) payload.release_text = std::string(details.get());
    details.reset();
    payload.installed_products = GetInstalledZarvoProducts();
    print_log("prepare_user_stat_data: InstalledProducts=%s", payload.installed_products.c_str());

    // The payload, which carries the message unescaped, last.
    payload.timestamp = std::time(nullptr);
    payload.product_name = message.product_name;
    payload.suite_version = env_get_string(session, "SUITE_VERSION");
    payload.platform = env_get_string(session, "KOVA_PLATFORM");
    payload.message = filled_message;
    const fill_values<payload_slot> payload_fill = payload_values(payload);
    std::string document =
        fill_template(payload_template.get(), payload_fill.values(), refusal, payload_fill.by_position());
    payload_template.reset();
    if (!refusal.empty())
        report_error("prepare_user_stat_data: payload template cannot be filled: %s", refusal.c_str());
    return document;
}
