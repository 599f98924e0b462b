// What one complete run gives away, seen from outside the plug-in: the body
// the statistics server receives, the installer log, and the questions the
// name server is asked. The run has a known hardware address on eth0, a host
// name and a home folder of its own, and a name server on loopback that
// records every question and answers that the name does not exist.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/name_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

const std::string host_name = "privacy-box";
const std::string hardware_address = "02:00:5e:00:53:77";

// Every way a hardware address is commonly written.
std::vector<std::string> address_spellings() {
    std::string upper = hardware_address, bare;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> spellings = {hardware_address, upper};
    for (const std::string& text : {hardware_address, upper}) {
        std::string dashes = text, plain;
        for (char& c : dashes)
            if (c == ':') c = '-';
        for (char c : text)
            if (c != ':') plain += c;
        spellings.push_back(dashes);
        spellings.push_back(plain);
    }
    return spellings;
}

void bind_over(const std::string& source, const std::string& target) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("bind " + source + " over " + target + ": " + std::strerror(errno));
}

// The machine of a run: its own /etc/hosts and resolver configuration, a
// host name and an eth0 with the known hardware address, the recording name
// server, and a home folder with a product database. The name server's
// questions go to the file named by questions().
struct machine_setup {
    std::string hosts = "127.0.0.1 localhost\n";
    std::string resolv = "nameserver 127.0.0.1\n";

    static std::string home(const installer_run& r) { return r.scratch / "home of the user"; }
    static std::string questions(const installer_run& r) { return r.scratch / "questions"; }

    void apply(installer_run& r) const {
        write_text_file(home(r) + "/zarvo/kmx/db/kcc", "UpdateID=kcc-2026.1\n");
        r.environment = {{"HOME", home(r)}};
        const std::string etc = r.scratch / "etc";
        write_text_file(etc + "/hosts", hosts);
        write_text_file(etc + "/nsswitch.conf", "hosts: files dns\n");
        write_text_file(etc + "/resolv.conf", resolv);
        const std::string record = questions(r);
        r.options.private_mounts = true;
        r.options.prepare = [etc, record] {
            for (const char* file : {"hosts", "nsswitch.conf", "resolv.conf"})
                bind_over(etc + "/" + file, std::string("/etc/") + file);
            // A name service cache daemon would answer from the machine's
            // own configuration.
            struct stat info;
            if (stat("/var/run/nscd", &info) == 0 &&
                mount("tmpfs", "/var/run/nscd", "tmpfs", 0, nullptr) != 0)
                throw std::runtime_error(std::string("hiding nscd: ") + std::strerror(errno));
            if (unshare(CLONE_NEWUTS) != 0 || sethostname(host_name.c_str(), host_name.size()) != 0)
                throw std::runtime_error(std::string("host name: ") + std::strerror(errno));
            sh("ip link add eth0 type veth peer name peer0 && ip link set dev eth0 address " +
               hardware_address + " && ip addr add 192.0.2.10/24 dev eth0");
            serve_names(53, name_answer::no_such_name,
                        [record](const std::string& question) { append_line(record, question); });
        };
        r.options.time_limit_seconds = 120;
    }
};

class Privacy : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(Privacy, the_server_gets_no_hardware_address_host_name_or_home_and_the_name_server_two_names) {
    const std::string intranet = "intranet-probe.userstat-corp.invalid";
    struct row {
        const char* name;
        machine_setup machine;
        std::vector<std::string> questions;
    };
    machine_setup known_host_name;
    known_host_name.hosts += "192.0.2.77 " + host_name + ".example.org " + host_name + "\n";
    machine_setup search_domain;
    search_domain.resolv += "search corp.example\n";
    const row cases[] = {
        {"the hosts file does not know the host name: the name server is asked for it",
         machine_setup(),
         {host_name + " A", intranet + " A"}},
        {"the hosts file answers the host name: the name server hears only the intranet probe",
         known_host_name,
         {intranet + " A"}},
        // The resolver's search list: a name without a dot is tried with the
        // domain first, a dotted one alone first.
        {"a search domain: each name is also asked with it",
         search_domain,
         {host_name + ".corp.example A", host_name + " A", intranet + " A", intranet + ".corp.example A"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.args = {"--serve", "--vars", std::string(EXAMPLES_DIR) + "/gui-success.vars"};
        c.machine.apply(r);
        const std::string home = machine_setup::home(r);
        const std::string questions = machine_setup::questions(r);
        r.run();
        ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;

        const std::vector<received> got = received_requests(r.result.out);
        ASSERT_EQ(got.size(), 1u) << r.result.out;
        const std::string& body = got[0].body;
        // The facts were gathered: the products come from the home folder,
        // and the machine code from eth0 (not the code of the fallback text).
        EXPECT_NE(body.find("kcc-2026.1;"), std::string::npos) << body;
        EXPECT_EQ(body.find("\"machine_code\": \"4VQK\""), std::string::npos) << body;
        EXPECT_TRUE(r.logged("getMACaddresses: eth0 works!"));

        const std::string log = read_file(r.log_file());
        for (const std::string& spelling : address_spellings()) {
            EXPECT_EQ(body.find(spelling), std::string::npos) << spelling;
            EXPECT_EQ(log.find(spelling), std::string::npos) << spelling;
        }
        EXPECT_EQ(body.find(host_name), std::string::npos) << body;
        EXPECT_EQ(log.find(host_name), std::string::npos);
        // Raw, and as JSON escaping writes it ("/" as "\/").
        std::string escaped_home;
        for (char ch : home) escaped_home += ch == '/' ? std::string("\\/") : std::string(1, ch);
        EXPECT_EQ(body.find(home), std::string::npos) << body;
        EXPECT_EQ(body.find(escaped_home), std::string::npos) << body;
        // The log does hold the home folder: it is in the logged command line
        // of the product pipeline, quoted once more for the shell that
        // timeout starts.
        EXPECT_NE(log.find("'\\''" + home + "/zarvo/kmx/db'\\''/*"), std::string::npos);

        EXPECT_EQ(recorded_lines(questions), c.questions);
    }
}

TEST_F(Privacy, both_addresses_empty_opt_out_before_anything_is_gathered_written_or_sent) {
    installer_run r;
    r.args = {"--serve", "--vars", std::string(EXAMPLES_DIR) + "/gui-success.vars"};
    r.variables = {{"INSTALL_STATISTICS_SERVER_ADDRESS", ""},
                   {"INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT", ""}};
    // --serve would set the address; the variables above keep it empty.
    machine_setup().apply(r);
    r.run();
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    std::vector<std::string> log;
    for (const log_record& record : r.log()) log.push_back((record.is_error ? "error: " : "") + record.text);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "send_user_stat: start",
                       "error: send_user_stat: Install statistics server address is not defined"}));
    EXPECT_TRUE(recorded_lines(machine_setup::questions(r)).empty());
    EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
    EXPECT_FALSE(exists(r.temp + "/transfer.log"));
    EXPECT_TRUE(received_requests(r.result.out).empty()) << r.result.out;
}

}  // namespace
