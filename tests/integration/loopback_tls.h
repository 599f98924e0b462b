// A suite whose runs post over HTTPS to the host's receiver on 127.0.0.1:
// one certificate for the suite, which curl trusts through CURL_CA_BUNDLE.
// wget reads no configuration file, so it trusts the certificate only where
// a run puts it in the system's store (trust_only); tls / "wgetrc" names it
// for a test to show that a wgetrc changes nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/integration/host_run.h"
#include "tests/support/isolated.h"

class loopback_tls_test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!namespaces_unavailable_reason().empty()) return;
        tls = std::make_unique<scratch_folder>();
        make_test_certificate("127.0.0.1", "IP:127.0.0.1", *tls / "key.pem", *tls / "cert.pem");
        write_file_text(*tls / "wgetrc", "ca_certificate = " + *tls / "cert.pem" + "\n");
    }
    static void TearDownTestSuite() { tls.reset(); }
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }

    inline static std::unique_ptr<scratch_folder> tls;
};
