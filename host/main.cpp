// userstat-host: a stand-in for the installer that loads the statistics
// plug-in, provides its services, and calls send_user_stat (once, or as
// often as --calls says).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/check/template_check_command.h"
#include "host/options.h"
#include "host/run/installer_variables.h"
#include "host/run/plugin_loader.h"
#include "host/run/session.h"
#include "host/run/template_folder.h"
#include "host/serve/proxy_exemption.h"
#include "host/serve/receiver.h"
#include "host/timing/timing.h"

namespace {

using namespace userstat_host;

// Parses the command line, prints the help or version text itself, hands a template check to its
// own command, and otherwise makes one run. A run fills the shared host state step by step:
// variables, plug-in, log, temporary folder, receiver. A step that fails ends the run with status
// 2 before send_user_stat is called. After the calls, the receiver is stopped and its requests are
// printed, and the status tells whether every call returned 0.
constexpr int exit_sent = 0;
constexpr int exit_not_sent = 1;
constexpr int exit_nothing_run = 2;

const char* const server_address_variable = "INSTALL_STATISTICS_SERVER_ADDRESS";
const char* const temp_folder_variable = "TEMP_FOLDER";

// Returns the status along with printing the reason, so that a failing step can end its function
// with return refuse(...).
int refuse(const std::string& why) {
    std::fprintf(stderr, "userstat-host: %s\n", why.c_str());
    return exit_nothing_run;
}

// The flush keeps these lines in step with what goes to standard error when standard output is a
// pipe or a file, where it would otherwise be held in a buffer.
void say(const std::string& text) {
    std::printf("userstat-host: %s\n", text.c_str());
    std::fflush(stdout);
}

// The closing pointer into the laid-out temporary folder, naming only the
// files that are there: a call that ended early wrote neither.
std::string what_the_call_left(const std::string& folder) {
    std::vector<std::string> present;
    for (const char* name : {"/stat_data.json", "/transfer.log"})
        if (access((folder + name).c_str(), F_OK) == 0) present.push_back(folder + name);
    if (present.empty()) return folder + " holds no document and no transfer log";
    // One or two names are present here; when only the log was written, present[0] is the log.
    return "see " + present[0] + (present.size() == 2 ? " and " + present[1] : "");
}

int run(const host_options& options) {
    host_state& host = state();
    host.arch = options.arch;
    outcome<variable_map> variables = installer_variables(options.vars_files, options.edits);
    if (!variables) return refuse(variables.error);
    // From here on the session holds the variables; the local copy has been moved from, so later
    // steps must read and add to host.session.variables.
    host.session.variables = std::move(*variables.value);

    std::string plugin_file = options.plugin ? *options.plugin : default_plugin_path();
    const outcome<send_user_stat_fn> send_user_stat = load_plugin(plugin_file);
    if (!send_user_stat) return refuse(send_user_stat.error);

    // Starts out null, and unique_ptr calls fclose only for a stream that was opened. It must
    // outlive the calls, since host.log is a plain pointer to the same stream.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(nullptr, std::fclose);
    if (options.log_file) {
        // "e": close-on-exec, so that the tools the plug-in starts do not
        // hold the installer's log open.
        log_file.reset(std::fopen(options.log_file->c_str(), "we"));
        if (!log_file) return refuse("cannot write the log file " + *options.log_file);
        host.log = log_file.get();
    }

    std::string temp_folder;
    if (options.templates) {
        // This asks whether the variable exists, so a TEMP_FOLDER set to the empty text also keeps
        // the templates from being laid out.
        if (host.session.variables.count(temp_folder_variable)) {
            say("--templates not used: the variables set TEMP_FOLDER");
        } else {
            const outcome<std::string> laid = lay_out_template_folder(*options.templates);
            if (!laid) return refuse(laid.error);
            // Stays empty unless a folder was laid out here, which is how the end of the run knows
            // whether to report on its files.
            temp_folder = *laid.value;
            host.session.variables[temp_folder_variable] = temp_folder;
            say("temporary folder " + temp_folder);
        }
    }

    std::unique_ptr<receiver> server;
    std::optional<loopback_proxy_exemption> proxy_exemption;
    if (options.serve) {
        std::optional<tls_files> tls;
        // The key is read without a test of its own because the command line parser refuses either
        // TLS option without the other.
        if (options.tls_cert) tls = tls_files{*options.tls_cert, *options.tls_key};
        outcome<std::unique_ptr<receiver>> started = receiver::start(options.port, tls);
        if (!started) return refuse(started.error);
        server = std::move(*started.value);
        say("receiver listening on " + server->url());
        proxy_exemption.emplace();
        if (host.session.variables.count(server_address_variable))
            say("the variables set INSTALL_STATISTICS_SERVER_ADDRESS; the receiver may get nothing");
        else
            host.session.variables[server_address_variable] = server->url();
    }

    // Every call gets the same session; the plug-in must keep nothing
    // between them.
    bool every_call_sent = true;
    for (int call = 1; call <= options.calls; ++call) {
        if (options.calls > 1) say("call " + std::to_string(call) + " of " + std::to_string(options.calls));
        say("calling send_user_stat from " + plugin_file);
        if (options.timing) start_call_timing();
        int result = (*send_user_stat.value)(&host.session);
        // Finishing right after the call keeps the host's own output below out of the measured
        // time.
        const call_timing timing = options.timing ? finish_call_timing() : call_timing();
        say("send_user_stat returned " + std::to_string(result));
        if (options.timing) std::fputs(timing_table(timing).c_str(), stdout);
        // A failed call does not end the loop: if the second of three returns 1, the third is
        // still made and the exit status is 1.
        if (result != 0) every_call_sent = false;
    }

    if (server) {
        std::string report = describe_requests(server->stop());
        std::fwrite(report.data(), 1, report.size(), stdout);
    }
    if (!temp_folder.empty()) say(what_the_call_left(temp_folder));
    std::fflush(stdout);
    // log_file closes its stream when this function returns, so the host state must let go of that
    // stream first.
    host.log = stderr;
    return every_call_sent ? exit_sent : exit_not_sent;
}

}  // namespace

int main(int argc, char** argv) {
    const outcome<host_options> parsed = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) return refuse(parsed.error + " (see --help)");
    const host_options& options = *parsed.value;
    // Help and version come before the other choices because the parser returns early for them,
    // without checking that the remaining options fit together.
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (options.check_templates) return run_template_check(options);
    return run(options);
}
