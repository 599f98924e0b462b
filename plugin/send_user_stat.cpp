// The entry point: find the server, build the document, write it to the
// temporary folder and post it with curl, or with wget when curl fails.
#include "plugin/send_user_stat.h"

#include <cstdlib>
#include <exception>

#include "message/prepare_user_stat_data.h"
#include "base/error_line.h"
#include "base/host_buffer.h"
#include "base/host_services.h"
#include "base/shell_quote.h"

namespace {

// What each tool is given for a protocol setting; any other setting gives
// curl no option and reaches wget unchanged.
struct protocol_row {
    const char* setting;
    const char* curl_option;
    const char* wget_name;
};
const protocol_row protocols[] = {
    {"", "", "auto"},
    {"1", "-1", "TLSv1"},
    {"2", "-2", "SSLv2"},
    {"3", "-3", "SSLv3"},
};

const protocol_row* protocol_for(const std::string& setting) {
    for (const auto& row : protocols)
        if (setting == row.setting) return &row;
    return nullptr;
}

std::string curl_protocol_option(const std::string& setting) {
    const protocol_row* row = protocol_for(setting);
    return row ? row->curl_option : "";
}

std::string wget_protocol_name(const std::string& setting) {
    const protocol_row* row = protocol_for(setting);
    return row ? row->wget_name : setting;
}

std::string server_address(session_t* session) {
    std::string address = env_get_string(session, "INSTALL_STATISTICS_SERVER_ADDRESS");
    if (address.empty()) address = env_get_string(session, "INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT");
    return address;
}

std::string document_path(session_t* session) { return env_get_string(session, "TEMP_FOLDER") + "/stat_data.json"; }

std::string transfer_log_path(session_t* session) { return env_get_string(session, "TEMP_FOLDER") + "/transfer.log"; }

bool certificate_check_off(session_t* session) {
    return env_get_string(session, "INSTALL_STATISTICS_SERVER_CERT_CHECK") == "no";
}

// The tools must not pick up the installer's own libraries. The "--" before
// the address keeps an address that begins with a hyphen from being read as
// an option.
const char command_prefix[] = "export LD_LIBRARY_PATH=; ";
const char command_suffix[] = " > /dev/null 2>&1";

std::string curl_command(const std::string& protocol_option, const std::string& document,
                         const std::string& transfer_log, bool insecure, const std::string& address) {
    std::string command = std::string(command_prefix) + "curl -X POST --max-time 5 --retry 3 -s";
    if (!protocol_option.empty()) command += " " + protocol_option;
    command += " -d " + shell_quote("@" + document);
    command += " -o " + shell_quote(transfer_log);
    if (insecure) command += " -k";
    command += " -- " + shell_quote(address) + command_suffix;
    return command;
}

std::string wget_command(const std::string& protocol_name, const std::string& document,
                         const std::string& transfer_log, bool insecure, const std::string& address) {
    std::string command = std::string(command_prefix) + "wget " + shell_quote("--secure-protocol=" + protocol_name);
    command += " --timeout=5 --tries=3 -O-";
    command += " " + shell_quote("--post-file=" + document);
    command += " " + shell_quote("--output-file=" + transfer_log);
    if (insecure) command += " --no-check-certificate";
    command += " -- " + shell_quote(address) + command_suffix;
    return command;
}

// Runs one tool's command and logs how it went; true when the tool exited 0.
bool post_with(const char* tool, const std::string& command, const std::string& transfer_log) {
    if (std::system(command.c_str()) == 0) {
        print_log("send_user_stat: Statistics data was sent successfully");
        return true;
    }
    const host_buffer output = read_host_file(transfer_log);
    print_log("send_user_stat: Failed to send statistics data by %s.\n %s command: '%s'\n %s command output: '%s'",
              tool, tool, command.c_str(), tool, buffer_text(output).c_str());
    return false;
}

int send(session_t* session) {
    print_log("send_user_stat: start");
    const std::string address = server_address(session);
    if (address.empty()) {
        report_error("send_user_stat: Install statistics server address is not defined");
        return -1;
    }
    print_log("send_user_stat: backend URL is %s", address.c_str());

    const std::string document = prepare_user_stat_data(session);
    print_log("send_user_stat: payload = %s", document.c_str());

    const std::string protocol = env_get_string(session, "WGET_SECURE_PROTOCOL");
    const std::string document_file = document_path(session);
    const std::string transfer_log = transfer_log_path(session);
    write_file(document_file.c_str(), document.c_str(), 0);

    // wget's command is built, and its settings read, only once curl has failed.
    const bool sent =
        post_with("curl",
                  curl_command(curl_protocol_option(protocol), document_file, transfer_log,
                               certificate_check_off(session), address),
                  transfer_log) ||
        post_with("wget",
                  wget_command(wget_protocol_name(protocol), document_file, transfer_log,
                               certificate_check_off(session), address),
                  transfer_log);
    print_log("send_user_stat: finish");
    return sent ? 0 : -1;
}

}  // namespace

extern "C" int send_user_stat(session_t* session) {
    // Where this call's error lines go, decided before the first one.
    const error_route_for_call error_route;
    // An exception that reached the installer would end the installation.
    try {
        return send(session);
    } catch (const std::exception& e) {
        report_error("send_user_stat: statistics not sent after an unexpected failure: %s", e.what());
    } catch (...) {
        report_error("send_user_stat: statistics not sent after an unexpected failure");
    }
    return -1;
}
