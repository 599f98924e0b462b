// The installer's own signal settings around a real call: a host that ignores
// SIGCHLD, so that no child's end can be learnt, and the user's Ctrl-C while
// curl waits for a server that never answers.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

class InstallerSignals : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(InstallerSignals, a_host_that_ignores_sigchld_gets_one_post_and_minus_one) {
    installer_run r;
    r.args = {"--serve"};
    // The launcher: an ignored SIGCHLD is kept across exec, as a host that
    // ignores it from its start would have it.
    r.options.prepare = [] {
        if (signal(SIGCHLD, SIG_IGN) == SIG_ERR)
            throw std::runtime_error(std::string("signal: ") + std::strerror(errno));
    };
    r.run();

    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    const std::vector<received> got = received_requests(r.result.out);
    ASSERT_EQ(got.size(), 1u) << r.result.out;
    EXPECT_EQ(got[0].body, r.document());
    EXPECT_EQ(sender_steps(r.log()),
              (std::vector<std::string>{
                  "send_user_stat: backend URL is " + receiver_url(r.result.out),
                  "send_user_stat: the outcome of curl is unknown: No child processes", curl_failure,
                  "send_user_stat: wget is not tried, so that the statistics are not posted twice"}));
    EXPECT_EQ(sender_lines(r.log()).back(), "send_user_stat: finish");
}

// Waits until the file has a line, for at most the seconds given.
bool wait_for_line(const std::string& file, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (read_file(file).find('\n') != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The user's Ctrl-C in the middle of a post: the silent server takes the
// connection and never answers, and once it holds one, SIGINT goes to the
// installer's whole group, as a terminal sends it to the foreground group
// (the installer, the shell and the tool the server holds). `before` runs
// just before the signal, with the group. `interrupted` tells whether it was
// sent.
void interrupt_once_connected(installer_run& r, bool& interrupted,
                              std::function<void(int)> before = nullptr) {
    const std::string accepted = serve_silently(r);
    r.options.prepare = [serve = r.options.prepare] {
        serve();
        // An installer on a terminal takes Ctrl-C by default; a test run
        // started in the background of a shell without job control would
        // otherwise hand down an ignored SIGINT.
        std::signal(SIGINT, SIG_DFL);
    };
    r.options.time_limit_seconds = 120;  // only a guard against a hang
    r.options.while_running = [accepted, &interrupted, before](int group) {
        if (!wait_for_line(accepted, 60)) return;
        if (before) before(group);
        interrupted = kill(-group, SIGINT) == 0;
    };
}

TEST_F(InstallerSignals, ctrl_c_while_curl_waits_ends_the_call_and_then_the_installer) {
    installer_run r;
    // A recording wget first on PATH, the real curl after it.
    stub_tools recording_wget(r.scratch / "stubs", {"wget"});
    r.environment = {{"PATH", path_with(recording_wget.bin())}};
    bool interrupted = false;
    interrupt_once_connected(r, interrupted);
    r.run();

    std::cout << "interrupted call: " << r.result.seconds << " s from the start to the installer's end\n";
    ASSERT_TRUE(interrupted) << "curl never reached the server";
    ASSERT_FALSE(r.result.timed_out);
    // The stand-in host has no handler of its own, so the default ends it.
    EXPECT_EQ(r.result.end_signal, SIGINT) << r.result.out << r.result.err;
    EXPECT_EQ(r.result.out.find("send_user_stat returned"), std::string::npos) << r.result.out;
    EXPECT_TRUE(recording_wget.calls("wget").empty());
    EXPECT_EQ(sender_steps(r.log()),
              (std::vector<std::string>{"send_user_stat: backend URL is " + silent_address,
                                        "send_user_stat: curl was ended by signal 2", curl_failure}));
    EXPECT_EQ(sender_lines(r.log()).back(), "send_user_stat: finish");
}

TEST_F(InstallerSignals, ctrl_c_while_wget_waits_under_its_time_bound_ends_the_call_and_then_the_installer) {
    installer_run r;
    // A failing curl first on PATH, the real wget and timeout after it.
    stub_tools failing_curl(r.scratch / "stubs", {"curl"});
    failing_curl.exit_with("curl", 7);
    r.environment = {{"PATH", path_with(failing_curl.bin())}};
    const std::string document = r.temp + "/stat_data.json";
    bool interrupted = false;
    std::vector<std::string> wget_groups;  // of each process whose command line names wget's body
    interrupt_once_connected(r, interrupted, [document, &wget_groups](int group) {
        for (const std::string& line : command_lines_holding("--post-file=" + document)) {
            const std::string pid = line.substr(0, line.find(':'));
            // The fields after the command's name: state, parent, group.
            std::istringstream fields(read_file("/proc/" + pid + "/stat")
                                          .substr(read_file("/proc/" + pid + "/stat").rfind(')') + 2));
            std::string state, parent, process_group;
            fields >> state >> parent >> process_group;
            wget_groups.push_back(process_group == std::to_string(group) ? "the installer's" : process_group);
        }
    });
    r.run();

    ASSERT_TRUE(interrupted) << "wget never reached the server";
    ASSERT_FALSE(r.result.timed_out);
    EXPECT_EQ(r.result.end_signal, SIGINT) << r.result.out << r.result.err;
    // wget gets the Ctrl-C too: in a process group of its own it would not,
    // and would go on trying after the installer ended.
    // The shell, timeout and wget itself.
    ASSERT_FALSE(wget_groups.empty());
    for (const std::string& group : wget_groups) EXPECT_EQ(group, "the installer's");
    EXPECT_EQ(
        sender_steps(r.log()),
        (std::vector<std::string>{"send_user_stat: backend URL is " + silent_address, exited("curl", 7),
                                  curl_failure, "send_user_stat: wget was ended by signal 2", wget_failure}));
}

TEST_F(InstallerSignals, ctrl_c_reaches_the_main_threads_handler_once_when_a_worker_thread_made_the_call) {
    installer_run r;
    stub_tools recording_wget(r.scratch / "stubs", {"wget"});
    r.program = BINDING_HOST_BARE;
    r.args = {r.log_file(), r.plugin, "worker", BINDING_SERVICES};
    r.environment = {{"PATH", path_with(recording_wget.bin())}};
    bool interrupted = false;
    interrupt_once_connected(r, interrupted);
    r.run();
    const timed_host_result& result = r.result;

    ASSERT_TRUE(interrupted) << "curl never reached the server";
    ASSERT_FALSE(result.timed_out);
    // While curl ran, system() kept the terminal's Ctrl-C from the host; the
    // plug-in's own hand-back is the one the handler saw.
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "binding host: SIGINT handled 1 times\nbinding host: send_user_stat returned -1\n");
    EXPECT_TRUE(recording_wget.calls("wget").empty());
}

}  // namespace
