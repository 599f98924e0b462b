// The config file's lines (comments, quoted values) and what the real
// program says of a wrong setting: one line naming the file and line, or
// the option, and one hint, never the whole usage; and why it cannot listen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "collector/options.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/collector_requests.h"

using namespace userstat_collector;

namespace {

std::string config_file(const std::string& name, const std::string& text) {
    std::string path = scratch_path(name + ".conf");
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Claim: A wrong setting is one line that says where, and one hint; an address in use says so.
TEST(ConfigFile, comments_start_anywhere_outside_quotes) {
    struct row {
        const char* line;
        bool entry;  // false: a blank or comment line, or a fault
        const char* name;
        const char* value;
        const char* fault;  // part of the reason, or nullptr
    };
    const row rows[] = {
        {"body-limit = 2M   # trailing comment", true, "body-limit", "2M", nullptr},
        {"db=stats.sqlite#no blank before it", true, "db", "stats.sqlite", nullptr},
        {"  # a comment line", false, "", "", nullptr},
        {"", false, "", "", nullptr},
        {" \t\r", false, "", "", nullptr},
        {"dashboard-host = \"a#b\"  # the quotes keep the #", true, "dashboard-host", "a#b", nullptr},
        {"templates = \" /with blanks \"", true, "templates", " /with blanks ", nullptr},
        {"path = /in\r", true, "path", "/in", nullptr},
        {"db =", true, "db", "", nullptr},
        {"listen", false, "", "", "expected name = value"},
        {"listen # = 0.0.0.0:80", false, "", "", "expected name = value before the comment"},
        {"= stats.sqlite", false, "", "", "no name"},
        {"db = \"stats.sqlite", false, "", "", "quote is not closed"},
        {"db = \"a\" b", false, "", "", "after the value's closing quote"},
    };
    for (const row& r : rows) {
        outcome<std::optional<config_entry>> read = config_entry_of(r.line);
        const std::string& why = read.error;
        const std::optional<config_entry> entry = read ? *read.value : std::nullopt;
        EXPECT_EQ(entry.has_value(), r.entry) << r.line;
        if (entry) {
            EXPECT_EQ(entry->name, r.name) << r.line;
            EXPECT_EQ(entry->value, r.value) << r.line;
        }
        if (r.fault)
            EXPECT_NE(why.find(r.fault), std::string::npos) << r.line << ": " << why;
        else
            EXPECT_EQ(why, "") << r.line;
    }
}

// Claim: A wrong setting is one line that says where, and one hint; an address in use says so.
TEST(ConfigFile, values_with_comments_take_effect) {
    std::string path = config_file("commented",
                                   "# settings\n"
                                   "body-limit = 2M   # trailing comment\n"
                                   "dashboard-host = \"stats.example.org\" # the proxy's name\n"
                                   "log-requests = errors # journald\n"
                                   "log = /var/log/userstat-collector/collector.log\n"
                                   "no-dashboard = yes # comment after a flag\n");
    outcome<server_settings> parsed = parse_server_arguments({"--db", "x.sqlite", "--config", path});
    ASSERT_TRUE(parsed) << parsed.error;
    const server_settings& s = *parsed.value;
    EXPECT_EQ(s.body_limit, 2u * 1024 * 1024);
    EXPECT_EQ(s.dashboard_hosts, std::vector<std::string>{"stats.example.org"});
    EXPECT_EQ(s.log_requests, request_lines::errors);
    EXPECT_EQ(s.log_file, "/var/log/userstat-collector/collector.log");
    EXPECT_FALSE(s.dashboard);
}

// What the program prints, as the operator sees it.
struct refusal_case {
    const char* what;
    std::vector<std::string> arguments;  // after --db
    std::string first_line;              // the whole first line
    const char* hint_contains;
};

// Claim: A wrong setting is one line that says where, and one hint; an address in use says so.
TEST(ConfigFile, each_fault_is_one_line_with_where_and_one_hint) {
    const std::string unknown =
        config_file("unknown", "# ok\nlisten = 127.0.0.1:0\ncolour = blue  # no such\n");
    const std::string bad_value = config_file("bad-value", "\nbody-limit = lots   # a comment\n");
    const std::string no_equals = config_file("no-equals", "listen 127.0.0.1:9000\n");
    const std::string bad_port = config_file("bad-port", "listen = 127.0.0.1:99999\n");
    const std::string open_quote = config_file("open-quote", "db = \"stats.sqlite\n");
    const std::vector<refusal_case> cases = {
        {"an unknown key", {"--config", unknown}, unknown + ":3: unknown setting \"colour\"", "--help"},
        {"a wrong value",
         {"--config", bad_value},
         bad_value + ":2: body-limit needs a size in bytes (with K or M), not \"lots\"",
         "--body-limit SIZE"},
        {"a line without =",
         {"--config", no_equals},
         no_equals + ":1: expected name = value, not \"listen "
                     "127.0.0.1:9000\"",
         "name = value"},
        {"a bad port",
         {"--config", bad_port},
         bad_port + ":1: listen: bad port in \"127.0.0.1:99999\"",
         "--listen HOST:PORT"},
        {"a quote not closed",
         {"--config", open_quote},
         open_quote + ":1: the value's quote is not closed",
         "name = value"},
        {"an unknown option",
         {"--colour", "blue"},
         "userstat-collector: unknown option --colour",
         "see userstat-collector --help"},
        {"an option without its value",
         {"--listen"},
         "userstat-collector: --listen needs a value",
         "--listen HOST:PORT"},
        {"a wrong request log level",
         {"--log-requests", "some"},
         "userstat-collector: --log-requests is all, errors or none, not \"some\"",
         "--log-requests all|errors|none"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--check-config", "--db", scratch_path("never-made.sqlite")};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        collector_process check(arguments);
        EXPECT_EQ(check.wait(), 2) << c.what;
        auto lines = lines_of(check.log());
        ASSERT_EQ(lines.size(), 2u) << c.what << ":\n" << check.log();
        EXPECT_EQ(lines[0], c.first_line) << c.what;
        EXPECT_NE(lines[1].find(c.hint_contains), std::string::npos) << c.what << ": " << lines[1];
    }
}

// A socket that holds a loopback port; its port.
class held_port {
  public:
    held_port() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~held_port() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = -1;
};

// Claim: A wrong setting is one line that says where, and one hint; an address in use says so.
TEST(ConfigFile, an_address_in_use_says_so) {
    held_port taken;
    ASSERT_GT(taken.port(), 0);
    const std::string address = "127.0.0.1:" + std::to_string(taken.port());
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--listen", address, "--no-dashboard"},
          std::vector<std::string>{"--listen", "127.0.0.1:0", "--dashboard-listen", address}}) {
        std::vector<std::string> arguments{"--db", new_store("sqlite")};
        arguments.insert(arguments.end(), where.begin(), where.end());
        collector_process collector(arguments);
        EXPECT_EQ(collector.wait(), 1) << where[1];
        EXPECT_NE(collector.log().find("cannot listen on " + address + ": address already in use"),
                  std::string::npos)
            << collector.log();
    }
}

// The edge's threads share their port among themselves: a second collector
// on a running one's port must be refused like any other holder, not join it
// and take a share of its posts.
TEST(ConfigFile, a_running_collectors_port_is_in_use) {
    collector_process first(
        {"--db", new_store("sqlite"), "--listen", "127.0.0.1:0", "--no-dashboard", "--workers", "4"});
    ASSERT_GT(first.port(), 0) << first.log();
    const std::string address = "127.0.0.1:" + std::to_string(first.port());
    collector_process second({"--db", new_store("sqlite"), "--listen", address, "--no-dashboard"});
    if (second.port() > 0) second.signal(SIGTERM);  // it took posts on that port: stopped, and failed below
    EXPECT_EQ(second.wait(), 1) << second.log();
    EXPECT_NE(second.log().find("cannot listen on " + address + ": address already in use"),
              std::string::npos)
        << second.log();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(post_body(first.port(), "{\"n\": " + std::to_string(i) + "}"), 200) << first.log();
}

}  // namespace
