// Several calls of send_user_stat in one process (userstat-host --calls N):
// nothing may survive a call, so every call gives the same document and the
// same log apart from the timestamp, and the exit status says whether every
// call posted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

// The text with the value of its first "timestamp" member blanked out.
std::string without_timestamp(const std::string& text) {
    static const std::regex timestamp("\"timestamp\": -?[0-9]+");
    return std::regex_replace(text, timestamp, "\"timestamp\": T", std::regex_constants::format_first_only);
}

// The log records of each call: a call begins with "send_user_stat: start".
std::vector<std::vector<std::string>> records_by_call(const std::vector<log_record>& log) {
    std::vector<std::vector<std::string>> calls;
    for (const log_record& r : log) {
        if (r.text == "send_user_stat: start") calls.emplace_back();
        if (calls.empty()) continue;
        calls.back().push_back((r.is_error ? "error: " : "") + without_timestamp(r.text));
    }
    return calls;
}

class RepeatCalls : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(RepeatCalls, every_call_posts_the_same_document_apart_from_the_timestamp) {
    installer_run r;
    // A full set of facts, with installed products and a curl failure
    // before each post, so that every part of a call has something to keep.
    write_text_file(r.scratch / "home/zarvo/kmx/db/p", "UpdateID=U1\nUpdateID=U2\n");
    stub_tools failing_curl(r.scratch / "stubs", {"curl"});
    failing_curl.exit_with("curl", 7);
    failing_curl.leave_output("curl", "curl's words\n");
    r.environment = {{"PATH", path_with(failing_curl.bin())}};
    r.args = {"--serve", "--vars", std::string(EXAMPLES_DIR) + "/gui-success.vars", "--calls", "3"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;

    // What the server got: wget posts the file unchanged.
    const std::vector<received> got = received_requests(r.result.out);
    ASSERT_EQ(got.size(), 3u) << r.result.out;
    for (const received& request : got) {
        SCOPED_TRACE(request.body);
        EXPECT_EQ(request.json_verdict, "valid");
        ASSERT_TRUE(nlohmann::json::accept(request.body));
        EXPECT_TRUE(nlohmann::json::parse(request.body)["timestamp"].is_number_integer());
        EXPECT_NE(without_timestamp(request.body), request.body);
        EXPECT_EQ(without_timestamp(request.body), without_timestamp(got[0].body));
    }
    EXPECT_NE(got[0].body.find("\"installed_products\": \"U1;U2;\""), std::string::npos) << got[0].body;
    // The document file holds the last call's document.
    EXPECT_EQ(r.document(), got[2].body);

    // And each call wrote the same log, line for line.
    const std::vector<std::vector<std::string>> calls = records_by_call(r.log());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], calls[0]);
    EXPECT_EQ(calls[2], calls[0]);
    EXPECT_EQ(failing_curl.calls("curl").size(), 3u);
    EXPECT_EQ(failing_curl.calls("curl")[2], failing_curl.calls("curl")[0]);
}

TEST_F(RepeatCalls, exit_status_is_0_only_when_every_call_posted) {
    struct row {
        const char* name;
        int calls;
        int failing_call;  // the call whose curl fails (wget always fails); 0: none
        std::vector<std::string> results;
        int status;
    };
    const row cases[] = {
        {"one call that posts", 1, 0, {"0"}, 0},
        {"three calls that post", 3, 0, {"0", "0", "0"}, 0},
        {"the first of two fails", 2, 1, {"-1", "0"}, 1},
        {"the last of three fails", 3, 3, {"0", "0", "-1"}, 1},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        stub_tools tools(r.scratch.path());
        tools.exit_with("wget", 4);
        // curl counts its calls and fails the one the row names.
        const std::string curl = tools.bin() + "/curl";
        write_text_file(curl,
                        "#!/bin/sh\n"
                        "count=\"$(cat '" +
                            r.scratch / "curl.count" +
                            "' 2>/dev/null || echo 0)\"\n"
                            "count=$((count + 1))\n"
                            "echo \"$count\" > '" +
                            r.scratch / "curl.count" +
                            "'\n"
                            "[ \"$count\" -eq " +
                            std::to_string(c.failing_call) +
                            " ] && exit 7\n"
                            "exit 0\n");
        ASSERT_EQ(chmod(curl.c_str(), 0755), 0);
        r.environment = {{"PATH", path_with(tools.bin())}};
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:9/statistics";
        r.args = {"--calls", std::to_string(c.calls)};
        r.run();

        EXPECT_EQ(r.result.status, c.status) << r.result.out << r.result.err;
        std::vector<std::string> results;
        static const std::regex returned("userstat-host: send_user_stat returned (-?[0-9]+)\n");
        for (std::sregex_iterator it(r.result.out.begin(), r.result.out.end(), returned), end; it != end;
             ++it)
            results.push_back((*it)[1]);
        EXPECT_EQ(results, c.results) << r.result.out;
        EXPECT_EQ(read_file(r.scratch / "curl.count"), std::to_string(c.calls) + "\n");
        if (c.calls > 1) {
            EXPECT_NE(r.result.out.find("userstat-host: call " + std::to_string(c.calls) + " of " +
                                        std::to_string(c.calls) + "\n"),
                      std::string::npos)
                << r.result.out;
        }
    }
}

}  // namespace
