// The guide's logrotate block as printed, with only the path and the
// service manager's kill swapped for the test's, rotating a running
// collector's --log file twice: every request line is kept, in the file it
// was written to, and the collector makes each new file itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/nginx_front.h"

namespace {

const char* const logrotate_program = "/usr/sbin/logrotate";
const std::string guide_log_path = "/var/log/userstat-collector/collector.log";

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// What a command prints on its standard output.
std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The guide's block that begins with the log file's path.
std::string guide_logrotate_block() {
    std::string guide = file_text(std::string(DOCS_DIR) + "/collector.md");
    const std::string start = "```\n" + guide_log_path + " {\n";
    auto at = guide.find(start);
    if (at == std::string::npos) return {};
    at += 4;
    return guide.substr(at, guide.find("```", at) - at);
}

std::size_t request_lines(const std::string& text) {
    std::size_t count = 0;
    const std::string line = " POST /statistics 200 ";
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
}

bool eventually(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Claim: SIGHUP never stops the collector and reopens its log file; SIGTERM and SIGINT drain.
TEST(LogRotation, the_guides_logrotate_block_keeps_every_line) {
    if (access(logrotate_program, X_OK) != 0) GTEST_SKIP() << "logrotate is not installed";
    std::string block = guide_logrotate_block();
    ASSERT_FALSE(block.empty()) << "no logrotate block for " << guide_log_path << " in the guide";
    const std::string folder = scratch_path("rotation");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string log = folder + "/collector.log";
    collector_process collector(loopback_arguments(new_store("sqlite"), {"--log", log}));
    ASSERT_GT(collector.port(), 0) << collector.log();

    replace_once(block, guide_log_path, log);
    replace_once(block, "systemctl kill -s HUP userstat-collector.service",
                 "kill -HUP " + std::to_string(collector.pid()));
    const std::string config = folder + "/logrotate.conf";
    std::ofstream(config) << block;
    chmod(config.c_str(), 0644);

    httplib::Client client("127.0.0.1", collector.port());
    int posted = 0;
    auto post_some = [&] {
        for (int i = 0; i < 20; ++i) {
            auto res = client.Post("/statistics", "{\"n\":" + std::to_string(posted) + "}", "text/plain");
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200);
            ++posted;
        }
    };
    post_some();
    for (int rotation = 1; rotation <= 2; ++rotation) {
        std::string said = output_of(std::string(logrotate_program) + " -f -s '" + folder + "/state' '" +
                                     config + "' 2>&1; echo \"exit $?\"");
        ASSERT_NE(said.find("exit 0"), std::string::npos) << said;
        ASSERT_TRUE(eventually([&] {
            return file_text(log).find("reopened the log file") != std::string::npos;
        })) << "rotation "
            << rotation << ": " << collector.log();
        post_some();
    }
    collector.signal(SIGTERM);
    EXPECT_EQ(collector.wait(), 0);

    // The first rotation's file, compressed by the second; the second's,
    // left whole by delaycompress; and the one the collector made last.
    std::string first = output_of("gzip -dc '" + log + ".2.gz'");
    std::string second = file_text(log + ".1");
    std::string current = file_text(log);
    EXPECT_EQ(request_lines(first), 20u) << first;
    EXPECT_EQ(request_lines(second), 20u) << second;
    EXPECT_EQ(request_lines(current), 20u) << current;
    EXPECT_NE(current.find("info stopped"), std::string::npos) << current;
}

}  // namespace
