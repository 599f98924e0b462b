// The address as curl reads it from its configuration: one quoted value, the
// password's quotes and backslashes escaped.
#include "plugin/transfer_tools.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferTools, a_curl_config_value_escapes_quotes_and_backslashes) {
    EXPECT_EQ(curl_config_quote("http://u:a\"b\\c@h/"), "\"http://u:a\\\"b\\\\c@h/\"");
    EXPECT_EQ(curl_config_quote("http://h/'x' y"), "\"http://h/'x' y\"");
}

}  // namespace
