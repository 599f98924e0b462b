// The order of the whole gathering: early facts, the two templates, late
// facts, the message fill, the machine's distribution and products, and the
// payload fill that wraps the message. A template that cannot be read or
// filled gives the empty document, with one error line that says why.
#include "message/prepare_user_stat_data.h"

#include <ctime>

#include "base/error_line.h"
#include "base/host_buffer.h"
#include "machine/cpu.h"
#include "machine/distribution.h"
#include "machine/network_origin.h"
#include "machine/products.h"
#include "message/installation_facts.h"
#include "message/json_escape.h"
#include "message/make_string.h"
#include "userstat/host.h"

namespace {

// The JSON literal that stands for a missing release text or product list.
const char absent[] = "null";

std::string template_folder(session_t* session) {
    return env_get_string(session, "TEMP_FOLDER") + "/kova_user_stat";
}

}  // namespace

std::string prepare_user_stat_data(session_t* session) {
    // 1. Early facts, in the order their log lines appear.
    const std::string bits = arch_bits(session);
    const std::string source = GetSource();
    log_abbr_to_install(session);
    const std::string status = install_status(session);
    const std::string product = product_name(session);
    const std::string installer = installer_mode(session);
    const std::string ui = ui_mode(session);
    const std::string mac_address = machine_code();
    const std::string cpu_info = get_cpuinfo();
    const std::string dialog = current_dialog(session);
    const std::string eclipse = eclipse_integration_type(session);

    // 2-4. The templates.
    const std::string folder = template_folder(session);
    host_buffer message_template = read_host_file(folder + "/message_template.json");
    if (!message_template) {
        report_error("prepare_user_stat_data: message template is NULL");
        return std::string();
    }
    host_buffer payload_template = read_host_file(folder + "/payload_template.json");
    if (!payload_template) {
        report_error("prepare_user_stat_data: payload template is NULL");
        return std::string();
    }

    // 5. Late facts.
    const std::string run_mode = mode(session);
    const std::string download = download_time(session);
    const std::string install = install_time(session);
    const std::string lang = env_get_string(session, "LANG");
    const std::string visited = env_get_string(session, "KOVA_USER_STAT_VISITED_DIALOGS");
    const std::string retcodes = env_get_string(session, "KOVA_USER_STAT_UNITS_RETCODES");
    const std::string prereqs = env_get_string(session, "KOVA_USER_STAT_PREREQS");

    // 6-7. The message. A refused fill ends the assembly: a document
    // without its message is never sent.
    std::string refusal;
    const std::string message =
        fill_template(message_template.get(),
                      {product, run_mode, status, installer, ui, lang, mac_address, cpu_info, dialog, visited,
                       retcodes, prereqs, install, download, eclipse},
                      refusal);
    message_template.reset();
    if (!refusal.empty()) {
        report_error("prepare_user_stat_data: message template cannot be filled: %s", refusal.c_str());
        return std::string();
    }

    // 8-11. What the machine has installed, escaped for the payload.
    host_buffer details(GetPlatformDetais());
    print_log("prepare_user_stat_data: PlatformDetails=%s", details ? details.get() : "(null)");
    const std::string products = GetInstalledZarvoProducts();
    print_log("prepare_user_stat_data: InstalledProducts=%s", products.c_str());
    std::string platform_details = absent;
    if (details) {
        platform_details = StringToJSON(details.get());
        details.reset();
    }
    const std::string installed_products = products.empty() ? std::string(absent) : StringToJSON(products);

    // 12-14. The payload, which carries the message unescaped, last.
    const std::time_t timestamp = std::time(nullptr);
    const std::string suite_version = env_get_string(session, "SUITE_VERSION");
    const std::string platform = env_get_string(session, "KOVA_PLATFORM");
    std::string document = fill_template(payload_template.get(),
                                         {timestamp, product, std::string("install"), suite_version, platform,
                                          platform_details, bits, source, installed_products, message},
                                         refusal);
    payload_template.reset();
    if (!refusal.empty())
        report_error("prepare_user_stat_data: payload template cannot be filled: %s", refusal.c_str());
    return document;
}
