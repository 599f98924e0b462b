// The whole road: userstat-host loads the real plug-in, which posts with
// the real curl, or with the real wget when curl fails, to the real
// collector; the report command then counts the installation once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <fstream>
#include <regex>
#include <sstream>

#include "collector/store/database.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

namespace {

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct road {
    const char* name;
    const char* curl_stand_in;  // a curl that comes first on PATH; nullptr: the real one only
};

class EndToEnd : public ::testing::TestWithParam<road> {};

TEST_P(EndToEnd, TheReportCountsTheInstallationOnce) {
    std::string db = new_store("sqlite");
    collector_process collector({"--db", db, "--listen", "127.0.0.1:0", "--no-dashboard"});
    ASSERT_GT(collector.port(), 0) << collector.log();

    std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    if (GetParam().curl_stand_in) {
        std::string bin = scratch_path(std::string("bin-") + GetParam().name);
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        std::ofstream(bin + "/curl") << GetParam().curl_stand_in;
        chmod((bin + "/curl").c_str(), 0755);
        path = bin + ":" + path;
    }
    std::string url = "http://127.0.0.1:" + std::to_string(collector.port()) + "/statistics";
    std::string out = output_of("PATH='" + path + "' '" USERSTAT_HOST_PROGRAM "' --plugin '" USERSTAT_PLUGIN_LIBRARY
                                "' --templates '" EXAMPLES_DIR "' --vars '" EXAMPLES_DIR
                                "/gui-success.vars' --set INSTALL_STATISTICS_SERVER_ADDRESS=" + url + " 2>&1");
    EXPECT_NE(out.find("send_user_stat returned 0"), std::string::npos) << out;
    std::smatch folder;
    ASSERT_TRUE(std::regex_search(out, folder, std::regex("temporary folder (\\S+)"))) << out;

    std::string report = output_of("'" + collector_program() + "' report --db '" + db + "' --format json");
    auto summary = nlohmann::json::parse(report);
    EXPECT_EQ(summary["documents"], 1) << report;
    EXPECT_EQ(summary["not_json"], 0) << report;
    EXPECT_EQ(summary["outcomes"]["success"], 1);
    EXPECT_EQ(summary["versions"][0]["version"], "2026.1.0");
    EXPECT_EQ(summary["machines"]["no_code"], 1);  // the namespace has no eth0 to eth9

    auto stored = userstat_collector::open_database(db)->query("SELECT body, product FROM documents");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][1], "Kova Studio 2026");
    if (GetParam().curl_stand_in) {
        // wget posts the file's bytes as they are.
        EXPECT_EQ(stored[0][0], file_bytes(folder[1].str() + "/stat_data.json"));
    }
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);
    EXPECT_NE(collector.log().find("POST /statistics 200"), std::string::npos) << collector.log();
    std::system(("rm -rf '" + folder[1].str() + "'").c_str());  // the host leaves it for people to look at
}

INSTANTIATE_TEST_SUITE_P(Tools, EndToEnd,
                         ::testing::Values(road{"curl", nullptr},
                                           // As curl fails when it cannot connect: nothing is sent.
                                           road{"wget", "#!/bin/sh\nexit 7\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
