// A suite whose runs post over HTTPS to the host's receiver on 127.0.0.1:
// one certificate for the suite, which curl trusts through CURL_CA_BUNDLE.
// wget reads no configuration file, so it trusts the certificate only where
// a run puts it in the system's store (trust_only); tls / "wgetrc" names it
// for a test to show that a wgetrc changes nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/integration/harness/process.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

// A self-signed certificate for the common name NAME and the subject
// alternative name ALT ("IP:127.0.0.1", "DNS:stats.example.org"): KEY and
// CERT are written, in PEM.
void make_test_certificate(const std::string& name, const std::string& alt, const std::string& key,
                           const std::string& cert);

class loopback_tls_test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!namespaces_unavailable_reason().empty()) return;
        tls = std::make_unique<scratch_folder>();
        make_test_certificate("127.0.0.1", "IP:127.0.0.1", *tls / "key.pem", *tls / "cert.pem");
        write_text_file(*tls / "wgetrc", "ca_certificate = " + *tls / "cert.pem" + "\n");
    }
    static void TearDownTestSuite() { tls.reset(); }
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

    inline static std::unique_ptr<scratch_folder> tls;
};
