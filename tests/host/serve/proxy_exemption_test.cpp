// 127.0.0.1 on the no-proxy lists while the receiver is used, and the
// environment as it was afterwards.
#include "host/serve/proxy_exemption.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

using namespace userstat_host;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_env(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

TEST(ProxyExemption, loopback_is_appended_to_the_list) {
    struct row {
        const char* name;
        std::optional<std::string> list;
        std::string exempt;
    };
    const row cases[] = {
        {"unset", std::nullopt, "127.0.0.1"},
        {"empty", "", "127.0.0.1"},
        {"one host", "example.test", "example.test,127.0.0.1"},
        {"several, with a trailing comma kept", "a.test,.b.test,", "a.test,.b.test,,127.0.0.1"},
        {"every host already", "*", "*"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(with_loopback_exempt(c.list), c.exempt);
    }
}

TEST(ProxyExemption, both_spellings_are_set_for_its_lifetime_and_restored_after) {
    using text = std::optional<std::string>;
    struct row {
        const char* name;
        text lower, upper;                // before
        text lower_during, upper_during;  // while it lives
    };
    const row cases[] = {
        {"neither set", std::nullopt, std::nullopt, "127.0.0.1", "127.0.0.1"},
        // Without its own list a spelling takes the other's, so that a tool
        // preferring it still goes direct for the user's hosts.
        {"lower case only", "example.test", std::nullopt, "example.test,127.0.0.1", "example.test,127.0.0.1"},
        {"upper case only", std::nullopt, "example.test", "example.test,127.0.0.1", "example.test,127.0.0.1"},
        {"both, each kept apart", "a.test", "b.test", "a.test,127.0.0.1", "b.test,127.0.0.1"},
    };
    const text lower = env("no_proxy"), upper = env("NO_PROXY");
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        set_env("no_proxy", c.lower);
        set_env("NO_PROXY", c.upper);
        {
            loopback_proxy_exemption exempt;
            EXPECT_EQ(env("no_proxy"), c.lower_during);
            EXPECT_EQ(env("NO_PROXY"), c.upper_during);
        }
        EXPECT_EQ(env("no_proxy"), c.lower);
        EXPECT_EQ(env("NO_PROXY"), c.upper);
    }
    set_env("no_proxy", lower);
    set_env("NO_PROXY", upper);
}

}  // namespace
