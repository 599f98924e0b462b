// The installation facts: mappings of the installer's variables onto the
// fixed texts of the statistics, their defaults and their log lines.
#include "message/installation_facts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

#include "machine/machine_code.h"
#include "tests/support/host_double.h"
#include "tests/support/isolated.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InstallationFacts : public ::testing::Test {
  protected:
    void SetUp() override { reset_host_double(); }
    // Returns a reference, so a test writes straight into the double. Assigning an empty text
    // still creates the entry, which is how the tests tell a variable that is set but empty from
    // one that is unset.
    std::map<std::string, std::string>& vars() { return host_double().variables; }
};

TEST_F(InstallationFacts, arch_bits_are_64_only_for_the_two_exact_64_bit_names) {
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "64"}, {"amd64", "64"}, {"i686", "32"},    {"aarch64", "32"},
        {"X86_64", "32"}, {"AMD64", "32"}, {"x86_64 ", "32"}, {"", "32"},
    };
    for (const auto& [arch, bits] : cases) {
        reset_host_double();
        host_double().arch = arch;
        EXPECT_EQ(arch_bits(test_session()), bits) << "arch '" << arch << "'";
        EXPECT_THAT(log_texts(), ElementsAre(std::string("prepare_user_stat_data: sys_arch is ") + arch));
    }
}

TEST_F(InstallationFacts, install_status_maps_the_exit_code_exactly) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"0", "success"}, {"3", "success"}, {"2", "fail"}, {"1", "fail"}, {"4", "cancel"},      {"5", "NA"},
        {" 0", "NA"},     {"0 ", "NA"},     {"00", "NA"},  {"", "NA"},    {std::nullopt, "NA"},
    };
    for (const auto& [code, status] : cases) {
        reset_host_double();
        if (code) vars()["KOVA_EXIT_CODE"] = *code;
        EXPECT_EQ(install_status(test_session()), status) << "exit code '" << code.value_or("<unset>") << "'";
        EXPECT_THAT(log_texts(),
                    ElementsAre(std::string("prepare_user_stat_data: install_status=") + status));
    }
}

TEST_F(InstallationFacts, installer_mode_is_online_only_for_exactly_1) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"1", "online"},   {"01", "offline"}, {"true", "offline"},
        {"1 ", "offline"}, {"", "offline"},   {std::nullopt, "offline"},
    };
    for (const auto& [setting, expected] : cases) {
        reset_host_double();
        if (setting) vars()["ONLINE_INSTALLER_MODE"] = *setting;
        EXPECT_EQ(installer_mode(test_session()), expected) << setting.value_or("<unset>");
        if (std::string(expected) == "online")
            EXPECT_THAT(log_texts(), ElementsAre("prepare_user_stat_data: online installer mode detected"));
        else
            EXPECT_THAT(log_texts(), IsEmpty()) << setting.value_or("<unset>");
    }
}

TEST_F(InstallationFacts, ui_mode_prefers_gui_over_silent_and_defaults_to_cli) {
    vars()["gui"] = "";
    vars()["silent"] = "";
    EXPECT_EQ(ui_mode(test_session()), "gui");
    EXPECT_THAT(log_texts(), ElementsAre("prepare_user_stat_data: gui mode detected"));

    reset_host_double();
    vars()["silent"] = "";
    EXPECT_EQ(ui_mode(test_session()), "silent");
    EXPECT_THAT(log_texts(), ElementsAre("prepare_user_stat_data: silent mode detected"));

    reset_host_double();
    EXPECT_EQ(ui_mode(test_session()), "cli");
    EXPECT_THAT(log_texts(), IsEmpty());
}

TEST_F(InstallationFacts, mode_is_download_whenever_download_only_is_set) {
    vars()["KOVA_MODE"] = "install";
    EXPECT_EQ(mode(test_session()), "install");
    vars()["download_only"] = "";
    EXPECT_EQ(mode(test_session()), "download");
}

TEST_F(InstallationFacts, download_time_reports_zero_as_one_and_unset_as_na) {
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"0", "1"}, {"00", "00"}, {"", ""}, {"17", "17"}, {"abc", "abc"}, {std::nullopt, "NA"},
    };
    for (const auto& [time, expected] : cases) {
        reset_host_double();
        if (time) vars()["KOVA_USER_STAT_DOWNLOAD_TIME"] = *time;
        EXPECT_EQ(download_time(test_session()), expected) << time.value_or("<unset>");
    }
}

struct install_time_case {
    const char* name;
    std::optional<std::string> install;
    std::optional<std::string> removal;
    const char* expected;
};

TEST_F(InstallationFacts, install_time_sums_both_durations_as_unsigned_32_bits) {
    const install_time_case cases[] = {
        {"both unset", std::nullopt, std::nullopt, "NA"},
        {"zero alone becomes one", "0", std::nullopt, "1"},
        {"sum", "7", "5", "12"},
        {"removal only", std::nullopt, "9", "9"},
        {"set but empty counts as zero", "", std::nullopt, "1"},
        {"not a number is what strtoint makes of it", "12abc", "1", "13"},
        {"wraps past 2^32", "4294967295", "2", "1"},
        {"wraps to zero, reported as one", "4294967296", "0", "1"},
        {"negative wraps", "-1", std::nullopt, "4294967295"},
    };
    for (const auto& c : cases) {
        reset_host_double();
        if (c.install) vars()["KOVA_USER_STAT_INSTALL_TIME"] = *c.install;
        if (c.removal) vars()["KOVA_USER_STAT_UNINSTALL_TIME"] = *c.removal;
        EXPECT_EQ(install_time(test_session()), c.expected) << c.name;
    }
}

TEST_F(InstallationFacts, install_time_reads_only_the_variables_that_exist) {
    vars()["KOVA_USER_STAT_INSTALL_TIME"] = "7";
    install_time(test_session());
    EXPECT_THAT(
        host_double().calls,
        ElementsAre("env_exists(KOVA_USER_STAT_INSTALL_TIME)", "env_exists(KOVA_USER_STAT_UNINSTALL_TIME)",
                    "env_get_string(KOVA_USER_STAT_INSTALL_TIME)", "strtoint(7)", "inttostr(7)"));
}

struct product_case {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* expected;
};

TEST_F(InstallationFacts, product_name_is_expanded_made_one_line_and_escaped) {
    const product_case cases[] = {
        {"single-line name", {{"SUITE_NAME", "Kova Suite"}}, "Kova Suite"},
        {"multi-line name wins",
         {{"SUITE_NAME_MULTILINE", "Kova\nSuite"}, {"SUITE_NAME", "other"}},
         "Kova Suite"},
        {"set but empty multi-line name still wins",
         {{"SUITE_NAME_MULTILINE", ""}, {"SUITE_NAME", "other"}},
         ""},
        {"references expanded", {{"SUITE_NAME", "Kova ${YEAR}"}, {"YEAR", "2026"}}, "Kova 2026"},
        {"carriage return kept and escaped", {{"SUITE_NAME", "a\r\nb"}}, "a\\r b"},
        {"quote and slash escaped", {{"SUITE_NAME", "\"Kova\" C/C++"}}, "\\\"Kova\\\" C\\/C++"},
        {"unset", {}, ""},
    };
    for (const auto& c : cases) {
        reset_host_double();
        vars() = c.variables;
        EXPECT_EQ(product_name(test_session()), c.expected) << c.name;
        EXPECT_THAT(log_texts(),
                    ElementsAre(std::string("prepare_user_stat_data: product_name=") + c.expected))
            << c.name;
    }
}

TEST_F(InstallationFacts, product_name_asks_the_host_to_expand_with_the_flag_true) {
    vars()["SUITE_NAME"] = "Kova";
    product_name(test_session());
    EXPECT_THAT(host_double().calls, ::testing::Contains("expand_operand(Kova,true)"));
}

TEST_F(InstallationFacts, dialog_and_integration_type_are_na_only_when_empty) {
    EXPECT_EQ(current_dialog(test_session()), "NA");
    EXPECT_EQ(eclipse_integration_type(test_session()), "NA");
    vars()["CURRENT_DIALOG"] = " ";
    vars()["KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE"] = "plugin";
    EXPECT_EQ(current_dialog(test_session()), " ");
    EXPECT_EQ(eclipse_integration_type(test_session()), "plugin");
}

TEST_F(InstallationFacts, machine_code_logs_four_characters_and_never_the_address) {
    const std::string code = machine_code();
    ASSERT_EQ(code.size(), 4u);
    ASSERT_FALSE(host_double().log.empty());
    EXPECT_EQ(host_double().log.back().text, "prepare_user_stat_data: mac_address=" + code);
    const std::regex hardware_address("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}");
    for (const auto& line : host_double().log)
        EXPECT_FALSE(std::regex_search(line.text, hardware_address)) << line.text;
}

TEST_F(InstallationFacts, a_failed_scan_gives_the_code_of_the_fallback_text) {
    // With no descriptor left to open, the scan cannot make its socket.
    isolated_result result = run_isolated(0, [] {
        reset_host_double();
        struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NOFILE, &none) != 0) throw std::runtime_error("setrlimit failed");
        std::string code = machine_code();
        std::string out = code;
        for (const auto& line : log_texts()) out += "\n" + line;
        return out;
    });
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(result.output,
              "4VQK\ngetMACaddresses: socket() error\nprepare_user_stat_data: mac_address=4VQK");
}

}  // namespace
