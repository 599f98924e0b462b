// The entry point: find the server, build the document, write it to the
// temporary folder and post it with curl, or with wget when curl fails. The
// tools' commands and what their exits mean are plugin/transfer_tools.cpp's.

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "base/error_line.h"
#include "base/host_buffer.h"
#include "message/prepare_user_stat_data.h"
#include "plugin/private_folder.h"
#include "plugin/server_address.h"
#include "plugin/transfer_log.h"
#include "plugin/transfer_tools.h"
#include "userstat/host.h"

namespace {

std::string server_address(session_t* session) {
    std::string address = env_get_string(session, "INSTALL_STATISTICS_SERVER_ADDRESS");
    if (address.empty()) address = env_get_string(session, "INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT");
    return address;
}

std::string document_path(const std::string& temp_folder) { return temp_folder + "/stat_data.json"; }

std::string transfer_log_path(const std::string& temp_folder) { return temp_folder + "/transfer.log"; }

bool certificate_check_off(session_t* session) {
    return env_get_string(session, "INSTALL_STATISTICS_SERVER_CERT_CHECK") == "no";
}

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
tool_outcome outcome_of(const tool& t, int status, int system_errno) {
    if (status == -1) {
        // ECHILD: the installer ignores SIGCHLD or reaps children itself, so
        // the tool ran to its end unseen. Any other errno means that system()
        // could not make or wait for the shell, which counts as a failure (the
        // C library reports a shell it could not start as status 127).
        print_log("send_user_stat: the outcome of %s is unknown: %s", t.name, std::strerror(system_errno));
        return {system_errno == ECHILD ? tool_outcome::unknown : tool_outcome::failed};
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == 0) return {tool_outcome::sent};
        print_log("send_user_stat: %s exited with status %d", t.name, code);
        for (std::size_t i = 0; i < t.exit_count; ++i)
            if (t.exits[i].status == code) return {t.exits[i].kind};
        return {tool_outcome::failed};
    }
    // system() waits only for the shell's end, so the shell was signalled.
    const int signal_number = WTERMSIG(status);
    print_log("send_user_stat: %s was ended by signal %d", t.name, signal_number);
    if (is_interrupt(signal_number)) return {tool_outcome::interrupted, signal_number};
    return {tool_outcome::failed};
}

// Removes what an earlier run left at the transfer log's path, so that a
// failure record quotes only this tool's words and the tool never opens a
// FIFO planted there (which would block it until a reader comes). False
// when something stays there (a folder, say): its text is then not this
// run's.
bool clear_transfer_log(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

// Runs one tool's command and logs its outcome: the success line, or what
// happened followed by the failure record with the tool's own words.
tool_outcome post_with(const tool& t, const std::string& command, address_source& source,
                       const std::string& transfer_log) {
    const bool log_is_fresh = clear_transfer_log(transfer_log);
    tool_outcome outcome{tool_outcome::failed};
    if (source.pipe && !source.pipe->written()) {
        print_log("send_user_stat: %s is not run: cannot hand it the address: %s", t.name,
                  source.pipe->failure().c_str());
    } else {
        if (source.pipe) source.pipe->inherit();
        const int status = std::system(command.c_str());
        const int system_errno = errno;
        // Closed before anything else starts, so that no later process
        // inherits it.
        source.pipe.reset();
        outcome = outcome_of(t, status, system_errno);
    }
    // Read after a success too when there is a password: the log left in
    // the temporary folder must not hold it.
    std::string output;
    if (log_is_fresh && (outcome.kind != tool_outcome::sent || !source.password.empty()))
        output = quoted_transfer_log(transfer_log, source.password);
    if (outcome.kind == tool_outcome::sent) {
        print_log("send_user_stat: Statistics data was sent successfully");
        return outcome;
    }
    print_log(
        "send_user_stat: Failed to send statistics data by %s.\n %s command: '%s'\n %s command output: '%s'",
        t.name, t.name, command.c_str(), t.name, output.c_str());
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
    if (!is_supported_address(address)) {
        report_error("send_user_stat: only http and https addresses are supported");
        return -1;
    }
    print_log("send_user_stat: backend URL is %s", masked_address(address).c_str());
    // Whoever else could write in the folder, or rename it, could swap the
    // files the tools read and write there for links or files of their own.
    const std::string temp_folder = env_get_string(session, "TEMP_FOLDER");
    const std::string why_not = why_not_private(temp_folder);
    if (!why_not.empty()) {
        report_error("send_user_stat: TEMP_FOLDER %s is not private to this user: %s",
                     temp_folder.empty() ? "/" : temp_folder.c_str(), why_not.c_str());
        return -1;
    }

    const std::string document = prepare_user_stat_data(session);
    print_log("send_user_stat: payload = %s", document.c_str());
    // The assembly gives the empty text only when a template could not be
    // read or filled; an empty document is never posted.
    if (document.empty()) {
        report_error("send_user_stat: the statistics document is empty, nothing is sent");
        return finish(-1);
    }

    const std::string protocol = env_get_string(session, "WGET_SECURE_PROTOCOL");
    const std::string document_file = document_path(temp_folder);
    const std::string transfer_log = transfer_log_path(temp_folder);
    write_file(document_file.c_str(), document.c_str(), 0);
    // Else the tools would post whatever an earlier run left in the file.
    if (!file_holds(document_file, document)) {
        report_error("send_user_stat: cannot write %s, nothing is sent", document_file.c_str());
        return finish(-1);
    }

    address_source curl_source = curl_address(address);
    tool_outcome outcome = post_with(curl_tool,
                                     curl_command(curl_protocol_option(protocol), document_file, transfer_log,
                                                  certificate_check_off(session), curl_source),
                                     curl_source, transfer_log);
    if (outcome.kind == tool_outcome::unknown)
        print_log("send_user_stat: wget is not tried, so that the statistics are not posted twice");
    // wget's command is built, and its settings read, only once curl has surely failed.
    if (outcome.kind == tool_outcome::failed) {
        address_source wget_source = wget_address(address);
        outcome = post_with(wget_tool,
                            wget_command(wget_protocol_name(protocol), document_file, transfer_log,
                                         certificate_check_off(session), wget_source),
                            wget_source, transfer_log);
    }
    const int result = finish(outcome.kind == tool_outcome::sent ? 0 : -1);
    // The installer reacts to the interrupt as if it had got it itself: its
    // handler runs, or the default ends it. Sent to the process, not to this
    // thread: a host that calls from a worker thread blocking the signal
    // would otherwise leave it pending there, and its handler would never run.
    if (outcome.kind == tool_outcome::interrupted) kill(getpid(), outcome.signal);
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
