// The real curl and wget posting the document to userstat-host's loopback
// receiver in a private network namespace; over HTTPS in tls_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/harness/certificates.h"
#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

// A run that lets the host lay out the temporary folder from --templates,
// under the scratch folder, as a developer's run would.
struct transfer_run : installer_run {
    std::string templates = templates_fixture();  // --templates
    std::string path_first;                       // a folder put first on PATH, for a stand-in tool
    std::string url;                              // the receiver's, once run

    transfer_run() : installer_run(false) {}
    void run() {
        args.insert(args.begin(), {"--templates", templates});
        if (!path_first.empty()) environment.emplace_back("PATH", path_with(path_first));
        installer_run::run();
        url = receiver_url(result.out);
    }
    std::vector<std::string> sender_steps() const { return ::sender_steps(log()); }
};

class SenderTransfer : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(SenderTransfer, curl_posts_the_document_over_http_byte_for_byte) {
    transfer_run r;
    r.args = {"--serve"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.url.rfind("http://127.0.0.1:", 0), 0u) << r.result.out;
    EXPECT_EQ(r.sender_steps(), (std::vector<std::string>{"send_user_stat: backend URL is " + r.url, sent}));
    std::vector<received> got = received_requests(r.result.out);
    ASSERT_EQ(got.size(), 1u) << r.result.out;
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/statistics");
    EXPECT_EQ(got[0].content_type, "application/x-www-form-urlencoded");
    // The test templates carry CRLF line ends, so that any stripping would show.
    ASSERT_NE(r.document().find("\r\n"), std::string::npos);
    EXPECT_EQ(got[0].body, r.document());
    EXPECT_EQ(got[0].json_verdict, "valid");
}

TEST_F(SenderTransfer, wget_posts_the_file_unchanged_after_curl_fails) {
    transfer_run r;
    stub_tools failing_curl(r.scratch / "stubs", {"curl"});
    failing_curl.exit_with("curl", 7);
    r.path_first = failing_curl.bin();
    r.args = {"--serve"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    EXPECT_EQ(r.sender_steps(), (std::vector<std::string>{"send_user_stat: backend URL is " + r.url,
                                                          exited("curl", 7), curl_failure, sent}));
    std::vector<received> got = received_requests(r.result.out);
    ASSERT_EQ(got.size(), 1u) << r.result.out;
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/statistics");
    EXPECT_EQ(got[0].body, r.document());
    EXPECT_EQ(got[0].json_verdict, "valid");
}

TEST_F(SenderTransfer, a_document_of_64_mib_reaches_the_receiver_whole_with_either_tool) {
    // Both tools post form-encoded; the payload template carries the bulk.
    const std::string padding(64u << 20, 'x');
    for (const bool curl_fails : {false, true}) {
        SCOPED_TRACE(curl_fails ? "wget after a failing curl" : "curl");
        transfer_run r;
        r.templates = r.scratch / "templates";
        std::filesystem::create_directories(r.templates);
        const std::string message = "message_template.json", payload = "payload_template.json";
        std::filesystem::copy_file(templates_fixture() + "/" + message, r.templates + "/" + message);
        write_text_file(r.templates + "/" + payload,
                        "{\"padding\": \"" + padding + "\",\r\n" +
                            read_file(templates_fixture() + "/" + payload).substr(1));
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (curl_fails) r.path_first = failing_curl.bin();
        r.args = {"--serve"};
        r.run();
        ASSERT_EQ(r.result.status, 0) << r.result.out.substr(0, 2000) << r.result.err;
        const std::string document = r.document();
        ASSERT_GT(document.size(), padding.size());
        const std::vector<received> got = received_requests(r.result.out);
        ASSERT_EQ(got.size(), 1u) << r.result.out.substr(0, 2000);
        EXPECT_EQ(got[0].content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(got[0].body.size(), document.size());
        EXPECT_TRUE(got[0].body == document);
        EXPECT_EQ(got[0].json_verdict, "valid");
    }
}

TEST_F(SenderTransfer, a_proxy_setting_does_not_divert_the_post_away_from_the_receiver) {
    // The proxy is a closed loopback port: a tool that used it would fail.
    const std::string dead_proxy = "http://127.0.0.1:9";
    struct row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> no_proxy;  // set before the run
        bool curl_stubbed_to_fail;
    };
    const row cases[] = {
        {"curl, no list before", {}, false},
        {"wget after a failing curl, no list before", {}, true},
        {"curl, lists before", {{"no_proxy", "example.test"}, {"NO_PROXY", "example.test"}}, false},
        {"wget, lists before", {{"no_proxy", "example.test"}, {"NO_PROXY", "example.test"}}, true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        transfer_run r;
        r.args = {"--serve"};
        r.environment = {{"http_proxy", dead_proxy}, {"HTTP_PROXY", dead_proxy}};
        r.environment.insert(r.environment.end(), c.no_proxy.begin(), c.no_proxy.end());
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (c.curl_stubbed_to_fail) r.path_first = failing_curl.bin();
        r.run();
        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        std::vector<std::string> steps = {"send_user_stat: backend URL is " + r.url};
        if (c.curl_stubbed_to_fail) {
            steps.push_back(exited("curl", 7));
            steps.push_back(curl_failure);
        }
        steps.push_back(sent);
        EXPECT_EQ(r.sender_steps(), steps);
        EXPECT_EQ(received_requests(r.result.out).size(), 1u) << r.result.out;
    }
}

TEST_F(SenderTransfer, a_closed_port_fails_with_both_tools) {
    transfer_run r;
    // Nothing listens in the private namespace, so every port is closed.
    r.args = {"--set", "INSTALL_STATISTICS_SERVER_ADDRESS=http://127.0.0.1:9/statistics"};
    r.run();
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    EXPECT_EQ(r.sender_steps(),
              (std::vector<std::string>{"send_user_stat: backend URL is http://127.0.0.1:9/statistics",
                                        exited("curl", 7), curl_failure, exited("wget", 4), wget_failure}));
    EXPECT_NE(r.result.out.find("userstat-host: send_user_stat returned -1\n"), std::string::npos)
        << r.result.out;
}

TEST_F(SenderTransfer, an_address_that_begins_with_a_hyphen_is_no_option_to_the_real_tools) {
    scratch_folder bait;
    // Taken as options these would act: curl -K reads a config that fetches a
    // local file and traces into a marker (and curl would succeed); wget -o
    // writes its log to a marker.
    write_text_file(bait / "evil.cfg",
                    "url = \"file:///etc/hostname\"\ntrace-ascii = \"" + bait / "curl-marker" + "\"\n");
    struct row {
        const char* name;
        std::string address;
        std::string marker;
    };
    const row cases[] = {
        {"curl config option", "-K" + bait / "evil.cfg", bait / "curl-marker"},
        {"wget log option", "-o" + bait / "wget-marker", bait / "wget-marker"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        transfer_run r;
        r.args = {"--set", "INSTALL_STATISTICS_SERVER_ADDRESS=" + c.address};
        r.run();
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        // curl's 6 and wget's 4: each took the address for a host name it
        // could not resolve.
        EXPECT_EQ(r.sender_steps(),
                  (std::vector<std::string>{"send_user_stat: backend URL is " + c.address, exited("curl", 6),
                                            curl_failure, exited("wget", 4), wget_failure}));
        EXPECT_FALSE(exists(c.marker));
    }
}

TEST_F(SenderTransfer, the_example_installation_posts_a_valid_document) {
    transfer_run r;
    r.args = {"--serve", "--vars", std::string(EXAMPLES_DIR) + "/gui-success.vars"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
    std::vector<received> got = received_requests(r.result.out);
    ASSERT_EQ(got.size(), 1u) << r.result.out;
    EXPECT_EQ(got[0].json_verdict, "valid") << r.result.out;
    // The product name's ${SUITE_YEAR} went through the host's expand_operand.
    EXPECT_NE(got[0].body.find("\"product_name\": \"Kova Studio 2026\""), std::string::npos) << got[0].body;
}

}  // namespace
