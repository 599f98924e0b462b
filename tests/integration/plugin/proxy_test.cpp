// The real curl and wget posting through a forward proxy on loopback, as on a
// network where only a proxy reaches the statistics server. The server's name
// resolves nowhere in the run's private network namespace, so a document that
// reaches the receiver can only have come through the proxy. A tool that
// cannot reach the server fails with its own status: curl 6 (the name does
// not resolve), wget 4 (network failure); a stubbed curl exits with 7.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "tests/servers/http_exchange.h"
#include "tests/servers/loopback_server.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

const std::string server_name = "stats.proxied.invalid";
// Free: the namespace is the run's own.
const int proxy_port = 3128;
const int receiver_port = 8443;

// Copies bytes both ways until one side closes or both are quiet for 10 s.
void relay(int client, int upstream) {
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char chunk[16384];
    while (poll(ends, 2, 10000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = recv(ends[i].fd, chunk, sizeof chunk, 0);
            if (n <= 0 || !send_all(ends[1 - i].fd, std::string(chunk, static_cast<size_t>(n)))) return;
        }
    }
}

// One client connection: the request line is recorded, a CONNECT's with the
// product name of its user agent; CONNECT is answered and tunnelled, any
// other request goes on in origin form. Whatever host the request names,
// the proxy's one way out is the receiver on loopback.
void serve_proxy_client(int client, const std::string& record_file) {
    const std::string head = read_request_head(client);
    if (head.empty()) return;
    const std::string line = request_line(head);
    if (line.rfind("CONNECT ", 0) == 0) {
        const std::string agent = header_value(head, "User-Agent");
        append_line(record_file, line + " (" + agent.substr(0, agent.find('/')) + ")");
    } else {
        append_line(record_file, line);
    }
    const int upstream = connect_to_loopback(receiver_port);
    if (upstream < 0) {
        send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    if (line.rfind("CONNECT ", 0) == 0) {
        if (send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) relay(client, upstream);
    } else {
        // "POST http://host/path HTTP/1.1" goes on as "POST /path HTTP/1.1".
        const size_t target = line.find(' ') + 1;
        const size_t scheme_end = line.find("://", target);
        const size_t path = scheme_end == std::string::npos ? target : line.find('/', scheme_end + 3);
        if (path != std::string::npos && send_all(upstream, head.substr(0, target) + head.substr(path)))
            relay(client, upstream);
    }
    close(upstream);
}

// The proxy's way out when the host's receiver is not used: records the
// request line and keeps the body, then answers 200.
void serve_plain_receiver(int client, const std::string& record_file, const std::string& body_file) {
    const std::string head = read_request_head(client);
    if (head.empty()) return;
    append_line(record_file, request_line(head));
    write_text_file(body_file, read_request_body(client, head));
    send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

class Proxy : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!namespaces_unavailable_reason().empty()) return;
        tls = std::make_unique<scratch_folder>();
        // Issued for the server's name, not the proxy's: through a tunnel the
        // tools check the server they asked for.
        make_test_certificate(server_name, "DNS:" + server_name, *tls / "key.pem", *tls / "cert.pem");
    }
    static void TearDownTestSuite() { tls.reset(); }
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
    static std::unique_ptr<scratch_folder> tls;
};
std::unique_ptr<scratch_folder> Proxy::tls;

TEST_F(Proxy, both_tools_post_through_the_lower_case_proxy_settings_and_go_direct_for_no_proxy) {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_port);
    const std::string http_address = "http://" + server_name + "/statistics";
    const std::string https_address = "https://" + server_name + "/statistics";
    struct row {
        const char* name;
        std::string address;
        std::vector<std::pair<std::string, std::string>> environment;
        bool curl_stubbed_to_fail;
        std::vector<std::string> steps;           // after "backend URL is ..."
        std::vector<std::string> proxy_requests;  // request lines the proxy read
        // The host's receiver puts 127.0.0.1 on no_proxy and NO_PROXY for
        // the call, and a spelling that was unset then takes the other's
        // list, so that a NO_PROXY alone would reach wget too. A case about
        // the tools' own reading of the names is served by a plain receiver
        // of the test's own, and the tools see the environment exactly as
        // the installer set it.
        bool own_receiver = false;
    };
    const std::string post_line = "POST " + http_address + " HTTP/1.1";
    const std::string connect_line = "CONNECT " + server_name + ":443 HTTP/1.1";
    const row cases[] = {
        {"http_proxy: curl posts through it",
         http_address,
         {{"http_proxy", proxy}},
         false,
         {sent},
         {post_line}},
        {"http_proxy, curl fails: wget posts through it",
         http_address,
         {{"http_proxy", proxy}},
         true,
         {exited("curl", 7), curl_failure, sent},
         {post_line}},
        {"https_proxy: curl tunnels through it and checks the server's certificate",
         https_address,
         {{"https_proxy", proxy}},
         false,
         {sent},
         {connect_line}},
        {"https_proxy, curl fails: wget tunnels through it",
         https_address,
         {{"https_proxy", proxy}},
         true,
         {exited("curl", 7), curl_failure, sent},
         {connect_line}},
        {"no_proxy names the server: both go direct, and the name resolves nowhere",
         http_address,
         {{"http_proxy", proxy}, {"no_proxy", server_name}},
         false,
         {exited("curl", 6), curl_failure, exited("wget", 4), wget_failure},
         {}},
        // Only the lower-case names mean the same to both tools.
        {"upper-case HTTP_PROXY alone: neither tool takes it",
         http_address,
         {{"HTTP_PROXY", proxy}},
         false,
         {exited("curl", 6), curl_failure, exited("wget", 4), wget_failure},
         {}},
        {"upper-case HTTPS_PROXY: curl takes it",
         https_address,
         {{"HTTPS_PROXY", proxy}},
         false,
         {sent},
         {connect_line}},
        {"upper-case HTTPS_PROXY, curl fails: wget does not take it",
         https_address,
         {{"HTTPS_PROXY", proxy}},
         true,
         {exited("curl", 7), curl_failure, exited("wget", 4), wget_failure},
         {}},
        {"upper-case NO_PROXY: curl goes direct and fails, wget still posts through the proxy",
         http_address,
         {{"http_proxy", proxy}, {"NO_PROXY", server_name}},
         false,
         {exited("curl", 6), curl_failure, sent},
         {post_line},
         true},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = c.address;
        if (!c.own_receiver) r.args = {"--serve", "--port", std::to_string(receiver_port)};
        if (c.address == https_address)
            r.args.insert(r.args.end(), {"--tls-cert", *tls / "cert.pem", "--tls-key", *tls / "key.pem"});
        r.environment = c.environment;
        r.environment.emplace_back("CURL_CA_BUNDLE", *tls / "cert.pem");
        const std::string cert = *tls / "cert.pem";
        stub_tools failing_curl(r.scratch / "stubs", {"curl"});
        failing_curl.exit_with("curl", 7);
        if (c.curl_stubbed_to_fail) r.environment.emplace_back("PATH", path_with(failing_curl.bin()));
        const std::string record = r.scratch / "proxy-requests";
        const std::string receiver_record = r.scratch / "receiver-requests";
        const std::string receiver_body = r.scratch / "receiver-body";
        const bool own_receiver = c.own_receiver;
        r.options.private_mounts = true;
        r.options.prepare = [record, receiver_record, receiver_body, own_receiver, cert] {
            trust_only(cert);
            serve_on_loopback(proxy_port, [record](int client) { serve_proxy_client(client, record); });
            if (own_receiver)
                serve_on_loopback(receiver_port, [receiver_record, receiver_body](int client) {
                    serve_plain_receiver(client, receiver_record, receiver_body);
                });
        };
        r.options.time_limit_seconds = 120;  // a guard only; the tools' own limits end the call
        r.run();

        ASSERT_FALSE(r.result.timed_out);
        const bool posted = c.steps.back() == sent;
        EXPECT_EQ(r.result.status, posted ? 0 : 1) << r.result.out << r.result.err;
        EXPECT_EQ(outcome_steps(r.log()), c.steps);
        // The tunnel is asked for by the tool that posts, under its own name.
        std::vector<std::string> proxy_requests = c.proxy_requests;
        for (std::string& line : proxy_requests)
            if (line.rfind("CONNECT ", 0) == 0) line += c.curl_stubbed_to_fail ? " (Wget)" : " (curl)";
        EXPECT_EQ(recorded_lines(record), proxy_requests);
        const std::string posted_body = r.document();
        if (c.own_receiver) {
            EXPECT_EQ(
                recorded_lines(receiver_record),
                posted ? std::vector<std::string>{"POST /statistics HTTP/1.1"} : std::vector<std::string>{});
            if (posted) {
                EXPECT_EQ(read_file(receiver_body), posted_body);
            }
            continue;
        }
        const std::vector<received> got = received_requests(r.result.out);
        if (!posted) {
            EXPECT_TRUE(got.empty()) << r.result.out;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << r.result.out;
        EXPECT_EQ(got[0].method, "POST");
        EXPECT_EQ(got[0].path, "/statistics");
        EXPECT_EQ(got[0].body, posted_body);
        EXPECT_EQ(got[0].json_verdict, "valid");
    }
}

}  // namespace
