// How the plug-in's symbols bind in installers that load it otherwise than
// userstat-host does: one that lacks error, one whose services come from a
// library loaded with RTLD_GLOBAL, one that loads the plug-in with
// RTLD_DEEPBIND, one that loads lazily and lacks a service, and one that
// exports a function of the plug-in's own name. The hosts are the small
// programs built from tests/integration/fixtures/binding_host.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/support/isolated.h"

namespace {

const std::string returned_failure = "binding host: send_user_stat returned -1\n";

// A run of one of the binding hosts, which take the log file, the plug-in, a
// binding mode and a services library on their command line, and the
// session variables from their environment.
struct binding_run : installer_run {
    void run(const std::string& host, const std::string& mode, const std::string& services,
             std::vector<std::pair<std::string, std::string>> session, const run_options& run_with = {}) {
        program = host;
        args = {log_file(), plugin, mode};
        if (!services.empty()) args.push_back(services);
        variables.insert(session.begin(), session.end());
        options = run_with;
        installer_run::run();
    }
    bool logged(bool is_error, const std::string& text) const {
        for (const log_record& r : log())
            if (r.is_error == is_error && r.text == text) return true;
        return false;
    }
};

class SymbolBinding : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitizer_runtime = true;  // it refuses libraries loaded with RTLD_DEEPBIND
#else
constexpr bool sanitizer_runtime = false;
#endif

// The C library's error(3) takes its first argument for an exit status and
// ends the process, so a line that reached it would end the host before it
// could print what the call returned.
TEST_F(SymbolBinding, error_lines_reach_the_log_whichever_error_the_plugin_is_bound_to) {
    struct host_case {
        const char* name;
        std::string program;
        const char* mode;
        std::string services;
        bool through_error;  // the installer's own error is the one bound
        bool needs_deepbind;
    };
    const host_case hosts[] = {
        {"host_without_error", BINDING_HOST_WITHOUT_ERROR, "now", "", false, false},
        {"services_from_a_library_loaded_globally", BINDING_HOST_BARE, "now", BINDING_SERVICES, false, false},
        {"plugin_loaded_with_deepbind", BINDING_HOST_EVERY_SERVICE, "deepbind", "", false, true},
        {"host_with_every_service", BINDING_HOST_EVERY_SERVICE, "now", "", true, false},
    };
    struct line_case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        bool unset_home;
        std::string line;
    };
    const line_case lines[] = {
        {"no_server_address", {}, false, "send_user_stat: Install statistics server address is not defined"},
        {"home_unset_during_the_assembly",
         {{"INSTALL_STATISTICS_SERVER_ADDRESS", closed_address}},
         true,
         "GetInstalledZarvoProducts: HOME variable is not defined"},
    };
    for (const host_case& host : hosts) {
        if (host.needs_deepbind && sanitizer_runtime) continue;
        for (const line_case& line : lines) {
            SCOPED_TRACE(std::string(host.name) + ", " + line.name);
            binding_run r;
            run_options options;
            if (line.unset_home) options.prepare = [] { unsetenv("HOME"); };
            r.run(host.program, host.mode, host.services, line.variables, options);
            EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
            EXPECT_EQ(r.result.out, returned_failure) << r.result.err;
            EXPECT_TRUE(r.logged(host.through_error, line.line));
            EXPECT_FALSE(r.logged(!host.through_error, line.line));
        }
    }
}

// Bound at load, a missing service refuses the load; bound lazily, it would
// end the installer at its first call, in the middle of the statistics.
TEST_F(SymbolBinding, a_lazy_host_without_a_service_cannot_load_the_plugin_and_nothing_runs) {
    binding_run r;
    r.run(BINDING_HOST_WITHOUT_GET_ARCH, "lazy", "", {{"INSTALL_STATISTICS_SERVER_ADDRESS", closed_address}});
    EXPECT_EQ(r.result.status, 3) << r.result.out << r.result.err;
    EXPECT_NE(r.result.out.find("binding host: cannot load " + std::string(USERSTAT_PLUGIN_LIBRARY)),
              std::string::npos)
        << r.result.out;
    EXPECT_NE(r.result.out.find("undefined symbol: get_arch"), std::string::npos) << r.result.out;
    EXPECT_TRUE(r.log().empty());
}

// The installer exports a StringToJSON of its own that answers a fixed text;
// the plug-in's calls must still reach the plug-in's escaping.
TEST_F(SymbolBinding, the_plugin_calls_its_own_functions_when_the_host_exports_the_same_names) {
    binding_run r;
    r.run(BINDING_HOST_EVERY_SERVICE, "now", "",
          {{"INSTALL_STATISTICS_SERVER_ADDRESS", closed_address}, {"SUITE_NAME", "Suite \"Q\"/1"}});
    EXPECT_EQ(r.result.out, returned_failure) << r.result.err;
    EXPECT_TRUE(r.logged(false, "prepare_user_stat_data: product_name=Suite \\\"Q\\\"\\/1"));
    for (const log_record& record : r.log())
        EXPECT_EQ(record.text.find("escaped by the installer"), std::string::npos) << record.text;
}

}  // namespace
