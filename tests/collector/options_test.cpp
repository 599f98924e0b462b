// The settings of the command line and the config file, and their bounds.
#include "collector/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

using namespace userstat_collector;

namespace {

// The pid keeps test runs side by side apart and `what` keeps one test's files apart. The caller
// unlinks the file.
std::string scratch_config(const std::string& what, const std::string& text) {
    std::string path = "/tmp/collector-config-" + what + "-" + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(Options, command_line_and_config_file) {
    // Only the database is given, so the values checked below are the defaults.
    outcome<server_settings> parsed = parse_server_arguments({"--db", "x.sqlite"});
    // Stops the test before the empty value would be dereferenced.
    ASSERT_TRUE(parsed) << parsed.error;
    server_settings s = *parsed.value;
    EXPECT_EQ(s.listen.host, "127.0.0.1");
    EXPECT_EQ(s.listen.port, 8080);
    EXPECT_EQ(s.dashboard_listen.port, 8081);
    EXPECT_EQ(s.path, "/statistics");
    EXPECT_EQ(s.body_limit, 4u * 1024 * 1024);

    char name[] = "/tmp/collector-config-XXXXXX";
    int fd = mkstemp(name);
    // Mixes a comment, an empty line and "=" with and without spaces, all of which must be
    // accepted. 512K must come out as 512 * 1024 = 524288 bytes.
    std::string config =
        "# settings\nlisten = 0.0.0.0:9000\nbody-limit = 512K\npath=/in\n\ndb = from-file.sqlite\n";
    ASSERT_EQ(write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    close(fd);
    parsed = parse_server_arguments({"--config", name, "--db", "cli.sqlite"});
    ASSERT_TRUE(parsed) << parsed.error;
    s = *parsed.value;
    EXPECT_EQ(s.listen.host, "0.0.0.0");
    EXPECT_EQ(s.listen.port, 9000);
    EXPECT_EQ(s.body_limit, 512u * 1024);
    EXPECT_EQ(s.path, "/in");
    EXPECT_EQ(s.db, "cli.sqlite");  // the command line after the file wins
    unlink(name);

    // Files that are no config: read no further than a config's bounds.
    const std::string long_line = scratch_config("long-line", "db = " + std::string(5000, 'x') + "\n");
    // 71680 bytes of one comment, which holds no setting that could be refused, so its length has
    // to be the reason.
    const std::string huge = scratch_config("huge", std::string(70 * 1024, '#') + "\n");
    // /dev/zero has neither an end nor a newline, so a parser that reads a whole file or a whole
    // line first would not return.
    for (const std::string& path : {std::string("/dev/zero"), long_line, huge})
        EXPECT_FALSE(parse_server_arguments({"--config", path})) << path;
    for (const std::string& path : {long_line, huge}) unlink(path.c_str());

    // From the third entry on, each gives --db, so that a missing database cannot be what gets it
    // refused. The faults include an address without a port, a port above 65535, a zero limit, a
    // certificate given alone and a path without its leading slash.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                                {"--db"},
                                                {"--db", "x", "--listen", "nohost"},
                                                {"--db", "x", "--listen", "h:99999"},
                                                {"--db", "x", "--body-limit", "0"},
                                                {"--db", "x", "--tls-cert", "c"},
                                                {"--db", "x", "--bogus", "1"},
                                                {"--db", "x", "--path", "statistics"},
                                                {"--db", "x", "--config", "/nonexistent"}})
        EXPECT_FALSE(parse_server_arguments(bad)) << (bad.empty() ? "" : bad.back());
    EXPECT_FALSE(parse_report_arguments({"--db", "x", "--since", "yesterday"}));
    EXPECT_FALSE(parse_report_arguments({"--db", "x", "--format", "xml"}));
    EXPECT_FALSE(parse_report_arguments({"--db", "x", "--by", "year"}));
    // Uses both spellings of an option, the value after "=" and the value as the next argument.
    outcome<report_settings> report = parse_report_arguments({"--db", "x", "--product=P", "--by", "week"});
    ASSERT_TRUE(report) << report.error;
    EXPECT_EQ(report.value->filters.product, "P");
    EXPECT_EQ(report.value->filters.by, "week");
}

}  // namespace
