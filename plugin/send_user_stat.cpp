// The entry point: find the server, build the document, write it to the
// temporary folder and post it with curl, or with wget when curl fails.
#include "plugin/send_user_stat.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/error_line.h"
#include "base/host_buffer.h"
#include "base/shell_quote.h"
#include "message/prepare_user_stat_data.h"
#include "userstat/host.h"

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

std::string document_path(session_t* session) {
    return env_get_string(session, "TEMP_FOLDER") + "/stat_data.json";
}

std::string transfer_log_path(session_t* session) {
    return env_get_string(session, "TEMP_FOLDER") + "/transfer.log";
}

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
    // --fail: an HTTP answer of 400 or above is a failure, so wget gets its turn.
    std::string command = std::string(command_prefix) + "curl -X POST --max-time 5 --retry 3 -s --fail";
    if (!protocol_option.empty()) command += " " + protocol_option;
    command += " -d " + shell_quote("@" + document);
    command += " -o " + shell_quote(transfer_log);
    if (insecure) command += " -k";
    command += " -- " + shell_quote(address) + command_suffix;
    return command;
}

std::string wget_command(const std::string& protocol_name, const std::string& document,
                         const std::string& transfer_log, bool insecure, const std::string& address) {
    std::string command =
        std::string(command_prefix) + "wget " + shell_quote("--secure-protocol=" + protocol_name);
    command += " --timeout=5 --tries=3 -O-";
    command += " " + shell_quote("--post-file=" + document);
    command += " " + shell_quote("--output-file=" + transfer_log);
    if (insecure) command += " --no-check-certificate";
    command += " -- " + shell_quote(address) + command_suffix;
    return command;
}

// What a tool's run means for the rest of the call.
struct tool_outcome {
    enum kind_t {
        sent,         // the shell exited normally with status 0
        failed,       // surely not posted: the next tool may try
        unknown,      // the child was reaped elsewhere: the tool may well have posted
        interrupted,  // the user pressed Ctrl-C (or Ctrl-\): the call ends at once
    } kind;
    int signal = 0;  // the interrupt that ended the shell
};

// The signals that mean the user asked the installation to stop. system()
// keeps them from the installer while a tool runs, so the plug-in hands them
// back after its own finish.
const int interrupt_signals[] = {SIGINT, SIGQUIT};

bool is_interrupt(int signal_number) {
    for (int interrupt : interrupt_signals)
        if (signal_number == interrupt) return true;
    return false;
}

// Logs how the tool's shell ended, unless it succeeded, and says what that
// means. A shell that exits with 128+S (the tool alone got the signal) is an
// ordinary exit status.
tool_outcome outcome_of(const char* tool, int status, int system_errno) {
    if (status == -1) {
        // ECHILD: the installer ignores SIGCHLD or reaps children itself, so
        // the tool ran to its end unseen. Any other errno means that system()
        // could not make or wait for the shell, which counts as a failure (the
        // C library reports a shell it could not start as status 127).
        print_log("send_user_stat: the outcome of %s is unknown: %s", tool, std::strerror(system_errno));
        return {system_errno == ECHILD ? tool_outcome::unknown : tool_outcome::failed};
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {tool_outcome::sent};
        print_log("send_user_stat: %s exited with status %d", tool, WEXITSTATUS(status));
        return {tool_outcome::failed};
    }
    // system() waits only for the shell's end, so the shell was signalled.
    const int signal_number = WTERMSIG(status);
    print_log("send_user_stat: %s was ended by signal %d", tool, signal_number);
    if (is_interrupt(signal_number)) return {tool_outcome::interrupted, signal_number};
    return {tool_outcome::failed};
}

// Runs one tool's command and logs its outcome: the success line, or what
// happened followed by the failure record with the tool's own words.
tool_outcome post_with(const char* tool, const std::string& command, const std::string& transfer_log) {
    const int status = std::system(command.c_str());
    const tool_outcome outcome = outcome_of(tool, status, errno);
    if (outcome.kind == tool_outcome::sent) {
        print_log("send_user_stat: Statistics data was sent successfully");
        return outcome;
    }
    const host_buffer output = read_host_file(transfer_log);
    print_log(
        "send_user_stat: Failed to send statistics data by %s.\n %s command: '%s'\n %s command output: '%s'",
        tool, tool, command.c_str(), tool, buffer_text(output).c_str());
    return outcome;
}

// Whether the document file holds exactly the document: the host's
// write_file result has no agreed meaning, so the file is read back.
bool file_holds(const std::string& path, const std::string& document) {
    const host_buffer written = read_host_file(path);
    return written && buffer_text(written) == document;
}

int finish(int result) {
    print_log("send_user_stat: finish");
    return result;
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
    // The assembly gives the empty text only when a template could not be
    // read or filled; an empty document is never posted.
    if (document.empty()) {
        report_error("send_user_stat: the statistics document is empty, nothing is sent");
        return finish(-1);
    }

    const std::string protocol = env_get_string(session, "WGET_SECURE_PROTOCOL");
    const std::string document_file = document_path(session);
    const std::string transfer_log = transfer_log_path(session);
    write_file(document_file.c_str(), document.c_str(), 0);
    // Else the tools would post whatever an earlier run left in the file.
    if (!file_holds(document_file, document)) {
        report_error("send_user_stat: cannot write %s, nothing is sent", document_file.c_str());
        return finish(-1);
    }

    tool_outcome outcome = post_with("curl",
                                     curl_command(curl_protocol_option(protocol), document_file, transfer_log,
                                                  certificate_check_off(session), address),
                                     transfer_log);
    if (outcome.kind == tool_outcome::unknown)
        print_log("send_user_stat: wget is not tried, so that the statistics are not posted twice");
    // wget's command is built, and its settings read, only once curl has surely failed.
    if (outcome.kind == tool_outcome::failed)
        outcome = post_with("wget",
                            wget_command(wget_protocol_name(protocol), document_file, transfer_log,
                                         certificate_check_off(session), address),
                            transfer_log);
    const int result = finish(outcome.kind == tool_outcome::sent ? 0 : -1);
    // The installer reacts to the interrupt as if it had got it itself: its
    // handler runs, or the default ends it.
    if (outcome.kind == tool_outcome::interrupted) std::raise(outcome.signal);
    return result;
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
