// What the real curl does when the transfer log cannot be written (its
// answer goes to /dev/null) or the server closes without one, and what the failure records
// quote when an earlier run, or someone else, left something at the
// transfer log's path.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

class TransferLog : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

const std::string not_tried =
    "send_user_stat: wget is not tried, so that the statistics are not posted twice";
const std::string earlier = "HTTP answer of an earlier installation: 200 stored";

void make_fifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
}

TEST_F(TransferLog, the_answer_goes_nowhere_so_a_full_folder_or_a_folder_at_the_logs_path_stops_no_post) {
    struct row {
        const char* name;
        bool full_folder;  // else a folder stands at the transfer log's path
    };
    for (const row& c : {row{"a folder named transfer.log", false}, row{"a full temporary folder", true}}) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.args = {"--serve"};
        stub_tools recording_wget(r.scratch / "stubs", {"wget"});
        r.environment = {{"PATH", path_with(recording_wget.bin())}};
        const std::string temp = r.temp;
        if (c.full_folder) {
            // Room for the two templates and the document, a page each, and
            // not a byte more.
            r.options.private_mounts = true;
            r.options.prepare = [temp] {
                if (mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=12k,mode=0700") != 0)
                    throw std::runtime_error("tmpfs: " + std::string(std::strerror(errno)));
                put_templates(temp);
            };
        } else {
            std::filesystem::create_directory(temp + "/transfer.log");
        }
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        EXPECT_EQ(outcome_steps(r.log()), std::vector<std::string>{sent});
        EXPECT_EQ(received_requests(r.result.out).size(), 1u) << r.result.out;
        EXPECT_TRUE(recording_wget.calls("wget").empty());
    }
}

TEST_F(TransferLog, a_server_that_closes_after_reading_may_hold_the_post_so_wget_is_not_tried) {
    const int port = 8093;  // free: the namespace is the run's own
    installer_run r;
    r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:" + std::to_string(port) + "/s";
    const std::string requests = r.scratch / "requests";
    r.options.prepare = [port, requests] { close_after_reading(port, requests); };
    r.options.time_limit_seconds = 120;  // a guard only
    r.run();

    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_EQ(outcome_steps(r.log()),
              (std::vector<std::string>{exited("curl", 52), curl_failure, not_tried}));
    const std::vector<std::string> got = recorded_lines(requests);
    ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0].rfind("POST curl/", 0), 0u) << got[0];
}

TEST_F(TransferLog, what_stands_at_the_path_before_the_call_is_never_quoted_and_never_blocks) {
    struct row {
        const char* name;
        std::function<void(const std::string& path)> plant;
        bool server_answers;             // else nothing listens
        std::vector<std::string> steps;  // after "backend URL is ..."
    };
    const row cases[] = {
        {"an earlier run's answer, nothing listens",
         [](const std::string& path) { write_text_file(path, earlier); },
         false,
         {exited("curl", 7), curl_failure, exited("wget", 4), wget_failure}},
        // Opening a FIFO to write waits for a reader: curl opens the log
        // once an answer comes, wget as it starts.
        {"a FIFO, the server answers", make_fifo, true, {sent}},
        {"a FIFO, nothing listens",
         make_fifo,
         false,
         {exited("curl", 7), curl_failure, exited("wget", 4), wget_failure}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        if (c.server_answers)
            r.args = {"--serve"};
        else
            r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
        c.plant(r.temp + "/transfer.log");
        r.options.time_limit_seconds = 120;  // a guard only
        r.run();

        ASSERT_FALSE(r.result.timed_out);
        EXPECT_EQ(outcome_steps(r.log()), c.steps);
        if (c.server_answers) continue;
        // Each tool's own words, and nothing of what stood there.
        EXPECT_NE(failure_output(r.log(), "curl").find("Couldn't connect"), std::string::npos)
            << failure_output(r.log(), "curl");
        EXPECT_NE(failure_output(r.log(), "wget").find("Connection refused"), std::string::npos)
            << failure_output(r.log(), "wget");
        EXPECT_EQ(read_file(r.log_file()).find(earlier), std::string::npos);
    }
}

}  // namespace
