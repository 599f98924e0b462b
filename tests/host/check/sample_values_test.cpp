// The template checker's samples of what the installer's variables give are
// the plug-in's own values: the plug-in's reading of each fact, run against
// this program's services with the same variables, gives the same text.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "host/check/template_values.h"
#include "host/run/session.h"
#include "message/installation_facts.h"

namespace {

using userstat_host::state;
using userstat_host::template_value;
using userstat_host::variable_map;

// Runs a table of variable sets against a table of facts. For each set the checker computes its
// values straight from the map, then the same map becomes the variables of the global session,
// from which the plug-in's function for each fact reads. The map must be assigned before those
// functions run, since they get nothing but the session pointer. The fixture guards the state
// shared with the rest of the program: it swaps the log for the length of a test, then puts it
// back and empties the variables.
struct variable_case {
    const char* name;
    variable_map variables;
};

// No case states an expected text: a case passes when both sides agree, whatever they give. A new
// case therefore needs only its variables.
const variable_case variable_cases[] = {
    {"a typical installation",
     {{"SUITE_NAME", "Kova Studio ${SUITE_YEAR}"},
      {"SUITE_YEAR", "2026"},
      {"KOVA_MODE", "install"},
      {"KOVA_USER_STAT_DOWNLOAD_TIME", "42"},
      {"CURRENT_DIALOG", "finish"},
      {"KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE", "none"}}},
    {"nothing set", {}},
    {"a set but empty multi-line name wins over the single-line one",
     {{"SUITE_NAME_MULTILINE", ""}, {"SUITE_NAME", "Kova Studio"}}},
    {"a multi-line name with references, quotes and a backslash",
     {{"SUITE_NAME_MULTILINE", "Kova\n\"Studio\"\n${SUITE_YEAR} C:\\"},
      {"SUITE_NAME", "Kova"},
      {"SUITE_YEAR", "2026\n"}}},
    {"a reference to an unset variable", {{"SUITE_NAME", "Kova ${SUITE_EDITION}Studio"}}},
    {"a download-only run names no other mode", {{"download_only", ""}, {"KOVA_MODE", "install"}}},
    {"a download time of 0", {{"KOVA_USER_STAT_DOWNLOAD_TIME", "0"}}},
    {"a download time of two zeros", {{"KOVA_USER_STAT_DOWNLOAD_TIME", "00"}}},
    {"set but empty texts",
     {{"KOVA_USER_STAT_DOWNLOAD_TIME", ""},
      {"CURRENT_DIALOG", ""},
      {"KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE", ""},
      {"KOVA_MODE", ""}}},
};

// The values that the checker derives from the variables, each with the
// plug-in's function that reads the same fact.
struct derived_value {
    const char* what;
    // Chooses the vector that slot indexes. The slots come from two enums and are cast to plain
    // numbers, so the compiler no longer notices a slot paired with the wrong vector.
    bool in_payload;
    size_t slot;
    std::string (*plugin)(session_t*);
};

const derived_value derived_values[] = {
    {"message product name", false, static_cast<size_t>(message_slot::product_name), product_name},
    {"mode", false, static_cast<size_t>(message_slot::mode), mode},
    {"current dialog", false, static_cast<size_t>(message_slot::current_dialog), current_dialog},
    {"download time", false, static_cast<size_t>(message_slot::download_time), download_time},
    {"integration type", false, static_cast<size_t>(message_slot::integration_type),
     eclipse_integration_type},
    {"payload product name", true, static_cast<size_t>(payload_slot::product_name), product_name},
};

// The plug-in's facts read from this program's session, with the services'
// log kept out of the test's output.
class SampleValues : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before the assertion below: when that fails, GoogleTest skips the test body but
        // still runs TearDown, which then puts back the right pointer.
        saved_log_ = state().log;
        quiet_log_.reset(std::tmpfile());
        ASSERT_NE(quiet_log_, nullptr);
        state().log = quiet_log_.get();
    }
    void TearDown() override {
        // Runs before the fixture is destroyed, so the global log no longer points at the
        // temporary file when quiet_log_ closes it.
        state().log = saved_log_;
        state().session.variables.clear();
    }

  private:
    std::FILE* saved_log_ = nullptr;
    // A unique_ptr skips its deleter when it holds null, so fclose is not called if tmpfile
    // failed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> quiet_log_{nullptr, std::fclose};
};

TEST_F(SampleValues, the_checker_derives_each_installer_fact_as_the_plugin_does) {
    for (const variable_case& c : variable_cases) {
        SCOPED_TRACE(c.name);
        const std::vector<template_value> message = userstat_host::message_values(c.variables);
        const std::vector<template_value> payload = userstat_host::payload_values(c.variables);
        // Replaces the whole map, so no name of the previous case stays set; "nothing set" really
        // runs with an empty session.
        state().session.variables = c.variables;
        for (const derived_value& value : derived_values) {
            SCOPED_TRACE(value.what);
            const template_value& sample = (value.in_payload ? payload : message).at(value.slot);
            // A sample may also hold an integer, on which std::get of a string would throw; the
            // assertion ends the test with the traces of case and fact instead.
            ASSERT_TRUE(std::holds_alternative<std::string>(sample.sample));
            EXPECT_EQ(std::get<std::string>(sample.sample), value.plugin(&state().session));
        }
    }
}

}  // namespace
