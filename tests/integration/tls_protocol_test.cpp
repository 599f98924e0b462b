// The protocol setting with the real tools over HTTPS to the host's receiver:
// what each value means once curl and wget have read their options. The
// server's certificate is trusted by both tools, so the check stays on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/integration/harness/certificates.h"
#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/isolated.h"

namespace {

class TlsProtocol : public loopback_tls_test {};

TEST_F(TlsProtocol, curl_ignores_the_ssl_settings_and_wget_cannot_connect_with_them) {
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
            r.args = {"--serve", "--tls-cert", *tls / "cert.pem", "--tls-key", *tls / "key.pem"};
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

}  // namespace
