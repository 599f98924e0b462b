// The checker's values are the plug-in's list: the same names in the same
// order with the same kinds, and every sample of the kind its conversion
// needs, so that the checker cannot describe or fill a value differently
// from the plug-in.
#include "host/check/template_values.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <variant>
#include <vector>

namespace {

using userstat_host::template_value;
using userstat_host::variable_map;

void expect_same_list(const std::vector<template_value>& checker,
                      const std::vector<template_value_entry>& list) {
    ASSERT_EQ(checker.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(list[i].key);
        EXPECT_EQ(checker[i].name, list[i].name);
        EXPECT_EQ(checker[i].role, list[i].kind);
        EXPECT_EQ(std::holds_alternative<std::time_t>(checker[i].sample),
                  list[i].kind == value_kind::integer);
    }
}

TEST(TemplateValues, the_checker_takes_names_order_and_kinds_from_the_plugin_list) {
    const variable_map variables = {{"SUITE_NAME", "Kova Studio"}, {"LANG", "en_US"}};
    expect_same_list(userstat_host::message_values(variables), message_value_list());
    expect_same_list(userstat_host::payload_values(variables), payload_value_list());
}

TEST(TemplateValues, samples_land_at_the_slot_of_their_key) {
    const variable_map variables = {{"SUITE_NAME", "Kova Studio"},
                                    {"LANG", "de_DE"},
                                    {"KOVA_PLATFORM", "linux"},
                                    {"SUITE_VERSION", "2026.1"}};
    const auto message = userstat_host::message_values(variables);
    const auto payload = userstat_host::payload_values(variables);
    auto text = [](const template_value& value) { return std::get<std::string>(value.sample); };
    EXPECT_EQ(text(message[static_cast<size_t>(message_slot::lang)]), "de_DE");
    EXPECT_EQ(text(message[static_cast<size_t>(message_slot::product_name)]), "Kova Studio");
    EXPECT_EQ(text(payload[static_cast<size_t>(payload_slot::platform)]), "linux");
    EXPECT_EQ(text(payload[static_cast<size_t>(payload_slot::suite_version)]), "2026.1");
    EXPECT_EQ(std::string(payload_value_list().back().key), "message");
}

}  // namespace
