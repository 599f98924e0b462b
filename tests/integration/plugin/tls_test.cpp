// The real curl and wget posting over HTTPS to the host's receiver on
// 127.0.0.1: which certificates they accept and which settings change that,
// what the protocol setting means once each tool has read its options, and
// that an inherited key log file gets no secrets.
//
// One certificate for 127.0.0.1 serves the suite, and one for another host
// name. curl trusts a certificate through CURL_CA_BUNDLE; wget reads no
// configuration file, so it trusts one only where a run puts it in the
// system's store (trust_only). tls / "wgetrc" names the certificate, for a
// test to show that a wgetrc changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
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

class Tls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!namespaces_unavailable_reason().empty()) return;
        tls = std::make_unique<scratch_folder>();
        make_test_certificate("127.0.0.1", "IP:127.0.0.1", *tls / "key.pem", *tls / "cert.pem");
        make_test_certificate("other", "DNS:other.invalid", *tls / "other-key.pem", *tls / "other-cert.pem");
        write_text_file(*tls / "wgetrc", "ca_certificate = " + *tls / "cert.pem" + "\n");
    }
    static void TearDownTestSuite() { tls.reset(); }
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

    // The receiver over HTTPS with the certificate for 127.0.0.1.
    static std::vector<std::string> https_args() {
        return {"--serve", "--tls-cert", *tls / "cert.pem", "--tls-key", *tls / "key.pem"};
    }

    inline static std::unique_ptr<scratch_folder> tls;
};

TEST_F(Tls, both_tools_refuse_the_server_and_the_call_fails) {
    struct row {
        const char* name;
        std::string certificate;  // the server's: what its files' names begin with
        std::vector<std::pair<std::string, std::string>> environment;
    };
    const row cases[] = {
        {"certificate from an unknown issuer", "", {}},
        {"trusted certificate for another host name",
         "other-",
         {{"CURL_CA_BUNDLE", *tls / "other-cert.pem"}}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.args = {"--serve", "--tls-cert", *tls / (c.certificate + "cert.pem"), "--tls-key",
                  *tls / (c.certificate + "key.pem")};
        r.environment = c.environment;
        // The system's store is the only one wget reads.
        if (c.certificate == "other-") {
            const std::string cert = *tls / "other-cert.pem";
            r.options.private_mounts = true;
            r.options.prepare = [cert] { trust_only(cert); };
        }
        r.run();
        const std::string url = receiver_url(r.result.out);
        ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << r.result.out << r.result.err;
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        // curl's 60 and wget's 5: the certificate did not verify.
        EXPECT_EQ(sender_steps(r.log()),
                  (std::vector<std::string>{"send_user_stat: backend URL is " + url, exited("curl", 60),
                                            curl_failure, exited("wget", 5), wget_failure}));
        EXPECT_TRUE(received_requests(r.result.out).empty()) << r.result.out;
        // wget says which check failed.
        EXPECT_NE(failure_output(r.log(), "wget").find("certificate"), std::string::npos)
            << failure_output(r.log(), "wget");
        std::string file = r.document();
        ASSERT_FALSE(file.empty());
        file.pop_back();
        EXPECT_EQ(logged_payloads(r.log()), std::vector<std::string>{file});
    }
}

TEST_F(Tls, https_posts_only_when_the_certificate_is_trusted_or_the_check_is_off) {
    struct row {
        const char* name;
        std::vector<std::string> extra_args;
        std::vector<std::pair<std::string, std::string>> environment;
        bool curl_stubbed_to_fail;
        std::vector<std::string> steps_after_url;
    };
    const std::string cert = *tls / "cert.pem";
    const row cases[] = {
        // curl's 60 and wget's 5: the certificate did not verify.
        {"check on, certificate unknown: both tools refuse it",
         {},
         {},
         false,
         {exited("curl", 60), curl_failure, exited("wget", 5), wget_failure}},
        {"check off with \"no\": curl posts",
         {"--set", "INSTALL_STATISTICS_SERVER_CERT_CHECK=no"},
         {},
         false,
         {sent}},
        {"check off, curl stubbed to fail: wget posts",
         {"--set", "INSTALL_STATISTICS_SERVER_CERT_CHECK=no"},
         {},
         true,
         {exited("curl", 7), curl_failure, sent}},
        {"\"NO\" leaves the check on",
         {"--set", "INSTALL_STATISTICS_SERVER_CERT_CHECK=NO"},
         {},
         false,
         {exited("curl", 60), curl_failure, exited("wget", 5), wget_failure}},
        // The installer's own CA settings stay honoured.
        {"check on, CURL_CA_BUNDLE names the certificate", {}, {{"CURL_CA_BUNDLE", cert}}, false, {sent}},
        // Neither tool reads SSL_CERT_FILE: curl takes its store from
        // CURL_CA_BUNDLE or its build, and wget's TLS library has no such
        // variable.
        {"check on, SSL_CERT_FILE names the certificate: neither tool reads it",
         {},
         {{"SSL_CERT_FILE", cert}},
         false,
         {exited("curl", 60), curl_failure, exited("wget", 5), wget_failure}},
        // wget reads no configuration file, so a WGETRC that trusts the
        // certificate changes nothing.
        {"check on, a WGETRC that trusts the certificate is not read",
         {},
         {{"WGETRC", *tls / "wgetrc"}},
         false,
         {exited("curl", 60), curl_failure, exited("wget", 5), wget_failure}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.args = https_args();
        r.args.insert(r.args.end(), c.extra_args.begin(), c.extra_args.end());
        r.environment = c.environment;
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (c.curl_stubbed_to_fail) r.environment.emplace_back("PATH", path_with(failing_curl.bin()));
        r.run();
        const std::string url = receiver_url(r.result.out);
        ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << r.result.out << r.result.err;
        std::vector<std::string> steps = {"send_user_stat: backend URL is " + url};
        steps.insert(steps.end(), c.steps_after_url.begin(), c.steps_after_url.end());
        EXPECT_EQ(sender_steps(r.log()), steps);
        bool posted = c.steps_after_url.back() == sent;
        EXPECT_EQ(r.result.status, posted ? 0 : 1) << r.result.out << r.result.err;
        std::vector<received> got = received_requests(r.result.out);
        if (!posted) {
            // A refused handshake never becomes a request.
            EXPECT_TRUE(got.empty()) << r.result.out;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << r.result.out;
        EXPECT_EQ(got[0].body, r.document());
        EXPECT_EQ(got[0].json_verdict, "valid");
    }
}

TEST_F(Tls, curl_ignores_the_ssl_settings_and_wget_cannot_connect_with_them) {
    struct row {
        const char* setting;
        std::vector<std::string> curl_posts;  // steps with the real curl
        std::vector<std::string> wget_posts;  // steps when curl fails and wget posts
    };
    // The stub that stands for a failing curl exits with 7.
    const std::string stubbed_curl = exited("curl", 7);
    const row cases[] = {
        {"", {sent}, {stubbed_curl, curl_failure, sent}},
        {"1", {sent}, {stubbed_curl, curl_failure, sent}},
        // curl gets -2 or -3, warns that it ignores them and negotiates as
        // usual; wget's TLS library has neither SSLv2 nor SSLv3 to offer and
        // gives up once connected, before any request (its status for a
        // network failure, 4).
        {"2", {sent}, {stubbed_curl, curl_failure, exited("wget", 4), wget_failure}},
        {"3", {sent}, {stubbed_curl, curl_failure, exited("wget", 4), wget_failure}},
        // Any other text is wget's own protocol name; curl gets no option.
        // A name wget does not know is an error in its options (status 2).
        {"TLSv1_2", {sent}, {stubbed_curl, curl_failure, sent}},
        {"no such protocol", {sent}, {stubbed_curl, curl_failure, exited("wget", 2), wget_failure}},
    };
    for (const row& c : cases) {
        for (const bool curl_fails : {false, true}) {
            SCOPED_TRACE(std::string("setting \"") + c.setting + "\", " +
                         (curl_fails ? "wget posts" : "curl posts"));
            installer_run r;
            r.variables["WGET_SECURE_PROTOCOL"] = c.setting;
            r.args = https_args();
            r.environment = {{"CURL_CA_BUNDLE", *tls / "cert.pem"}};
            const std::string cert = *tls / "cert.pem";
            r.options.private_mounts = true;
            r.options.prepare = [cert] { trust_only(cert); };
            stub_tools failing_curl(r.scratch / "stubs", {"curl"});
            failing_curl.exit_with("curl", 7);
            if (curl_fails) r.environment.emplace_back("PATH", path_with(failing_curl.bin()));
            r.run();
            const std::vector<std::string>& steps = curl_fails ? c.wget_posts : c.curl_posts;
            const bool posted = steps.back() == sent;
            EXPECT_EQ(r.result.status, posted ? 0 : 1) << r.result.out << r.result.err;
            EXPECT_EQ(outcome_steps(r.log()), steps);
            EXPECT_EQ(received_requests(r.result.out).size(), posted ? 1u : 0u) << r.result.out;
        }
    }
}

TEST_F(Tls, an_inherited_key_log_file_gets_no_tls_secrets) {
    for (const bool curl_fails : {false, true}) {
        SCOPED_TRACE(curl_fails ? "wget" : "curl");
        installer_run r;
        const std::string key_log = r.scratch / "keys";
        const std::string cert = *tls / "cert.pem";
        r.args = https_args();
        r.environment = {{"SSLKEYLOGFILE", key_log}, {"CURL_CA_BUNDLE", cert}};
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (curl_fails) r.environment.emplace_back("PATH", path_with(failing_curl.bin()));
        r.options.private_mounts = true;
        r.options.prepare = [cert] { trust_only(cert); };
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        EXPECT_EQ(received_requests(r.result.out).size(), 1u) << r.result.out;
        EXPECT_FALSE(exists(key_log));
    }
}

}  // namespace
