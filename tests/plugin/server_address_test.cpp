// Which addresses the sender accepts, and where it finds an address's password.
#include "plugin/server_address.h"

#include <gtest/gtest.h>

namespace {

TEST(ServerAddress, only_http_and_https_reach_the_tools) {
    struct row {
        const char* address;
        bool supported;
    };
    const row cases[] = {
        {"http://stats.example.org/s", true},
        {"HTTPS://stats.example.org/s", true},
        {"hTTp://stats.example.org:8080/s", true},
        {"stats.example.org/s", true},
        {"stats.example.org:8080/s", true},
        {"stats.example.org:8080", true},
        {"file:///etc/shadow", false},
        {"FILE:///etc/shadow", false},
        {"ftp://stats.example.org/s", false},
        {"httpx://stats.example.org/s", false},
        {"http:/stats.example.org/s", false},  // no "://": the ":" starts no port
        {"://stats.example.org/s", false},
        {"statserver:stats/x", false},
        {"stats.example.org:/s", false},
        {"stats.example.org:80x/s", false},
        {"stats.example.org:80?x", false},
        {"http://stats.example.org/s\nsend_user_stat: finish", false},
        {"http://stats.example.org/s\r", false},
        {"http://stats.example.org/\ts", false},
        {"http://stats.example.org/\x7f", false},
        {"", true},  // the empty address is refused earlier, as missing
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_supported_address(c.address), c.supported) << ::testing::PrintToString(c.address);
}

TEST(ServerAddress, the_password_runs_from_the_first_colon_to_the_last_at_sign) {
    struct row {
        const char* address;
        const char* password;
        const char* masked;
    };
    const row cases[] = {
        {"http://statuser:S3cretPass@host/s", "S3cretPass", "http://statuser:***@host/s"},
        {"https://u:p@ss:w@host:8443/s", "p@ss:w", "https://u:***@host:8443/s"},
        {"http://u:pw@host", "pw", "http://u:***@host"},
        // A raw "#", "?" or "/" in the password does not end it.
        {"http://u:p#w@host/s", "p#w", "http://u:***@host/s"},
        {"http://u:p?w@host/s", "p?w", "http://u:***@host/s"},
        {"http://u:p/w@host/s", "p/w", "http://u:***@host/s"},
        // An "@" after the host hides too much, never too little.
        {"http://u:pw@host?q=a@b", "pw@host?q=a", "http://u:***@b"},
        {"http://host/a:b@c", "b", "http://host/a:***@c"},
        {"http://host#u:p@x", "p", "http://host#u:***@x"},
        {"http://h/p?m=a@b", "", "http://h/p?m=a@b"},
        {"http://statuser@host/s", "", "http://statuser@host/s"},
        {"http://u:@host/s", "", "http://u:@host/s"},
        {"http://host:8080/s", "", "http://host:8080/s"},
        {"host:8080/s@x", "", "host:8080/s@x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(address_password(c.address), c.password) << c.address;
        EXPECT_EQ(masked_address(c.address), c.masked) << c.address;
    }
}

TEST(ServerAddress, a_tools_words_show_no_password_wherever_it_stands) {
    struct row {
        const char* text;
        const char* password;
        const char* shown;
    };
    const row cases[] = {
        {"Invalid URL http://u:p#w@h:99999/s: Bad port number", "p#w",
         "Invalid URL http://u:***@h:99999/s: Bad port number"},
        {"pwpw and pw", "pw", "****** and ***"},
        {"a password of stars: ***", "*", "a password of stars: *********"},
        {"nothing to hide", "", "nothing to hide"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_password(c.text, c.password), c.shown) << c.text;
}

}  // namespace
