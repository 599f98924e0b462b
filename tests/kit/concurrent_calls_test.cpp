// Two calls of the real plug-in at once through the C adapter, on two
// threads, each with a TEMP_FOLDER of its own: each call's log holds exactly
// its own run, from start to finish, with its own document, and each leaves
// its own document file. The server is a closed loopback port, so both tools
// fail at once and nothing leaves the machine.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/test_host.h"
#include "tests/support/files.h"
#include "userstat/host_c.h"

namespace {

char* read_file_callback(void*, const char* path, long long* size) {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const std::string text = read_file(path);
    if (size != nullptr) *size = static_cast<long long>(text.size());
    return copy_text(text);
}
int write_file_callback(void*, const char* path, const char* text) {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return -1;
    const bool written = std::fputs(text, out) >= 0;
    return std::fclose(out) == 0 && written ? 0 : -1;
}
int path_exists(void*, const char* path) { return access(path, F_OK) == 0; }
char* command_output(void*, const char* command) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return nullptr;
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    pclose(pipe);
    return copy_text(output);
}

// A fresh TEMP_FOLDER with the example templates, and the variables of a
// run whose product is NAME.
test_host host_named(const std::string& name) {
    char folder[] = "/tmp/userstat-concurrent.XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    for (const char* file : {"message_template.json", "payload_template.json"})
        write_text_file(std::string(folder) + "/kova_user_stat/" + file,
                        read_file(std::string(EXAMPLES_DIR) + "/" + file));
    test_host host;
    host.variables = {{"TEMP_FOLDER", folder},
                      {"SUITE_NAME", name},
                      {"INSTALL_STATISTICS_SERVER_ADDRESS", "http://127.0.0.1:1/"}};
    return host;
}

userstat_c_host callbacks_of(test_host& host) {
    userstat_c_host callbacks = test_host_callbacks(host);
    callbacks.read_file = read_file_callback;
    callbacks.write_file = write_file_callback;
    callbacks.path_exists = path_exists;
    callbacks.command_output = command_output;
    return callbacks;
}

size_t lines_starting(const std::vector<std::string>& log, const std::string& start) {
    return std::count_if(log.begin(), log.end(),
                         [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

TEST(ConcurrentCalls, two_calls_at_once_each_log_and_write_only_their_own_run) {
    test_host first = host_named("First Suite");
    test_host second = host_named("Second Suite");
    rendezvous both(2);
    first.meet = second.meet = &both;
    const userstat_c_host first_callbacks = callbacks_of(first);
    const userstat_c_host second_callbacks = callbacks_of(second);
    int second_result = 0;
    std::thread other([&] { second_result = userstat_c_send(&second_callbacks, USERSTAT_PLUGIN); });
    const int first_result = userstat_c_send(&first_callbacks, USERSTAT_PLUGIN);
    other.join();
    EXPECT_EQ(first_result, -1);
    EXPECT_EQ(second_result, -1);
    for (test_host* host : {&first, &second}) {
        const std::string own = host->variables["SUITE_NAME"];
        const std::string other_name = host == &first ? "Second Suite" : "First Suite";
        const std::string folder = host->variables["TEMP_FOLDER"];
        SCOPED_TRACE(own);
        EXPECT_EQ(lines_starting(host->log, "send_user_stat: start"), 1u);
        EXPECT_EQ(lines_starting(host->log, "send_user_stat: finish"), 1u);
        EXPECT_EQ(lines_starting(host->log, "send_user_stat: payload = "), 1u);
        for (const std::string& line : host->log) {
            EXPECT_EQ(line.find(other_name), std::string::npos) << line;
            if (line.rfind("send_user_stat: payload = ", 0) == 0) {
                EXPECT_NE(line.find("\"product_name\": \"" + own + "\""), std::string::npos) << line;
            }
        }
        EXPECT_NE(read_file(folder + "/stat_data.json").find("\"product_name\": \"" + own + "\""),
                  std::string::npos);
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

}  // namespace
