// Error lines through a host that has its own error: the whole text, formatted
// once, reaches that error whatever its length, inside a call and outside one.
#include "base/error_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/host_double.h"

namespace {

TEST(ReportError, the_whole_line_reaches_the_hosts_own_error_whatever_its_length) {
    // The short buffer holds 511 characters and the terminating zero.
    const size_t lengths[] = {0, 1, 511, 512, 513, 100000};
    for (size_t length : lengths) {
        for (bool inside_a_call : {false, true}) {
            SCOPED_TRACE("length " + std::to_string(length) + (inside_a_call ? ", inside a call" : ""));
            reset_host_double();
            const std::string text(length, 'x');
            if (inside_a_call) {
                const error_route_for_call route;
                report_error("%s", text.c_str());
            } else {
                report_error("%s", text.c_str());
            }
            ASSERT_EQ(host_double().log.size(), 1u);
            EXPECT_TRUE(host_double().log[0].is_error);
            EXPECT_EQ(host_double().log[0].text, text);
        }
    }
}

TEST(ReportError, conversions_are_formatted_by_the_plugin_and_reach_the_host_as_text) {
    reset_host_double();
    report_error("%s: %d%% of %s", "send_user_stat", 50, "%n%s");
    EXPECT_EQ(log_texts(), std::vector<std::string>{"error: send_user_stat: 50% of %n%s"});
}

}  // namespace
