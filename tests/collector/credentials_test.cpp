// The real collector under systemd's LoadCredential=, which hands the
// secrets over in the folder $CREDENTIALS_DIRECTORY names: each setting not
// given is its credential there; a setting given wins.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/collector_requests.h"

namespace {

// Starts the collector with different environments and options and checks from outside where its
// secrets came from. One folder holds a token, a TLS pair and a pgpass file; for each row a
// collector runs on a fresh store, its log is searched for the line naming what it took, and
// requests to it show which token holds and whether TLS is on. A last run gets a folder with a key
// alone and must exit. The two tokens differ, so a 200 for one and a 401 for the other tells which
// source won.
const std::string credential_token = "c0ffee0123456789abcdef0123456789";
const std::string file_token = "f11e0123456789abcdef0123456789ab";

// The status of GET /api/summary with `token` as a Bearer header (none if
// empty), over HTTPS checked against `cert` when it is given.
int summary_status(int port, const std::string& cert, const std::string& token) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (cert.empty()) {
        auto res = httplib::Client("127.0.0.1", port).Get("/api/summary", headers);
        // A request that got no answer gives -1, which is no HTTP status, so the caller's
        // comparison reports it instead of an empty result being read.
        return res ? res->status : -1;
    }
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(cert.c_str());
    // A server showing another certificate fails here and yields -1, so a 200 also proves that the
    // collector serves the pair from the folder.
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/api/summary", headers);
    return res ? res->status : -1;
}

// Claim: Under systemd's LoadCredential=, the token and the TLS pair come from $CREDENTIALS_DIRECTORY where
// no setting names them.
TEST(Credentials, each_secret_not_given_is_the_credential_of_its_name) {
    namespace fs = std::filesystem;
    std::string cert, key;
    ASSERT_TRUE(make_certificate("credential", cert, key));
    const std::string folder = scratch_path("credentials");
    // mkdir fails on a folder that already exists, so files left by an earlier run cannot mix with
    // these.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The unnamed stream closes at the end of the statement, so the file is complete before a
    // collector starts.
    std::ofstream(folder + "/dashboard-token") << credential_token << "\n";
    fs::copy_file(cert, folder + "/tls-cert");
    fs::copy_file(key, folder + "/tls-key");
    std::ofstream(folder + "/pgpass") << "*:*:*:collector:secret\n";
    const std::string token_file = scratch_path("given.token");
    std::ofstream(token_file) << file_token << "\n";
    const std::vector<std::string> with_folder = {"env", "CREDENTIALS_DIRECTORY=" + folder};

    // `prefix` is the env command that sets the variable for the child alone; `env -u` drops one
    // that the test run itself may have inherited.
    const struct {
        const char* what;
        std::vector<std::string> prefix, more;
        bool https;
        std::string accepted, refused;  // tokens; both empty: none asked for
        const char* taken;              // the start's line, or nothing
    } cases[] = {
        {"all three from the folder",
         with_folder,
         {},
         true,
         credential_token,
         file_token,
         "taking dashboard-token, tls-cert, tls-key, pgpass from $CREDENTIALS_DIRECTORY"},
        {"a token file and a PGPASSFILE given win over the credentials",
         {"env", "CREDENTIALS_DIRECTORY=" + folder, "PGPASSFILE=" + token_file},
         {"--dashboard-token-file", token_file},
         true,
         file_token,
         credential_token,
         "taking tls-cert, tls-key from $CREDENTIALS_DIRECTORY"},
        {"no folder named: no credential read",
         {"env", "-u", "CREDENTIALS_DIRECTORY"},
         {},
         false,
         "",
         "",
         nullptr},
    };
    for (const auto& c : cases) {
        std::string db = new_store("sqlite");
        collector_process collector(loopback_server(db, c.more), c.prefix);
        ASSERT_GT(collector.dashboard_port(), 0) << c.what << ": " << collector.log();
        std::string log = collector.log();
        EXPECT_NE(log.find(c.https ? "listening on https://" : "listening on http://"), std::string::npos)
            << c.what << ": " << log;
        if (c.taken) {
            EXPECT_NE(log.find(c.taken), std::string::npos) << c.what << ": " << log;
        } else {
            EXPECT_EQ(log.find("CREDENTIALS_DIRECTORY"), std::string::npos) << c.what << ": " << log;
        }
        std::string checked_against = c.https ? cert : "";
        if (c.accepted.empty()) {
            EXPECT_EQ(summary_status(collector.dashboard_port(), checked_against, ""), 200) << c.what;
            EXPECT_EQ(post_body(collector.port(), "{}"), 200) << c.what;
            // Without a TLS pair this collector speaks plain HTTP, so the HTTPS checks below do
            // not apply to it.
            continue;
        }
        EXPECT_EQ(summary_status(collector.dashboard_port(), checked_against, ""), 401) << c.what;
        EXPECT_EQ(summary_status(collector.dashboard_port(), checked_against, c.accepted), 200) << c.what;
        // In the second row the refused token still lies in the folder: a given file replaces the
        // credential and does not add a second valid token.
        EXPECT_EQ(summary_status(collector.dashboard_port(), checked_against, c.refused), 401) << c.what;
        // The ingest port has to serve the same certificate as the dashboard, and it takes a
        // document without a token.
        httplib::SSLClient ingest("127.0.0.1", collector.port());
        ingest.set_ca_cert_path(cert.c_str());
        ingest.enable_server_certificate_verification(true);
        auto stored = ingest.Post("/statistics", document_of({}), "application/x-www-form-urlencoded");
        ASSERT_TRUE(stored) << c.what << ": " << httplib::to_string(stored.error());
        EXPECT_EQ(stored->status, 200) << c.what;
    }

    // A key without its certificate is a half pair, wherever it comes from.
    const std::string half = scratch_path("half-credentials");
    ASSERT_EQ(mkdir(half.c_str(), 0700), 0);
    fs::copy_file(key, half + "/tls-key");
    collector_process refused(loopback_server(new_store("sqlite")), {"env", "CREDENTIALS_DIRECTORY=" + half});
    // The collector has to end by itself with status 2; the log must then say that the key came
    // from the folder, as no option named it.
    EXPECT_EQ(refused.wait(), 2);
    EXPECT_NE(
        refused.log().find("--tls-cert and --tls-key go together (--tls-key is the credential of that name)"),
        std::string::npos)
        << refused.log();
}

}  // namespace
