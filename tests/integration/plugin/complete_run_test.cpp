// One complete run through the stand-in host with the example templates and
// variables, on a machine where every fact has something to say: an eth0
// with an address, a product database, the real processor listing and
// release file. The document the receiver gets must parse, and every member
// must hold a value.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

void every_member_is_filled(const nlohmann::json& object, const std::string& where) {
    for (const auto& [key, value] : object.items()) {
        SCOPED_TRACE(where + key);
        if (value.is_object()) {
            every_member_is_filled(value, where + key + ".");
        } else if (value.is_string()) {
            const std::string text = value.get<std::string>();
            EXPECT_FALSE(text.empty());
            EXPECT_NE(text, "null");
            EXPECT_NE(text, "NA");
        } else {
            EXPECT_TRUE(value.is_number()) << value.dump();
        }
    }
}

TEST(CompleteRun, the_example_installation_posts_a_document_with_every_member_filled) {
    SKIP_WITHOUT_NAMESPACES();
    installer_run r(false);
    r.args = {"--serve", "--templates", EXAMPLES_DIR, "--vars",
              std::string(EXAMPLES_DIR) + "/gui-success.vars"};
    r.environment = {{"HOME", r.scratch.path()}};
    r.options.private_mounts = true;
    r.options.prepare = [] {
        sh("ip link add eth0 type veth peer name peer0 && ip link set dev eth0 address 02:00:5e:00:53:01"
           " && ip addr add 192.0.2.10/24 dev eth0");
        if (mount("tmpfs", "/opt", "tmpfs", 0, nullptr) != 0)
            throw std::runtime_error(std::string("tmpfs over /opt: ") + std::strerror(errno));
        write_text_file("/opt/zarvo/kmx/db/kcc", "Name=Kova C Compiler\nUpdateID=kcc-2026.1\n");
        write_text_file("/opt/zarvo/kmx/db/kmx", "UpdateID=kmx-2026.1\n");
    };
    r.options.time_limit_seconds = 120;
    r.run();
    const timed_host_result& result = r.result;
    ASSERT_EQ(result.status, 0) << result.out << result.err;

    const std::vector<received> got = received_requests(result.out);
    ASSERT_EQ(got.size(), 1u) << result.out;
    ASSERT_EQ(got[0].json_verdict, "valid") << got[0].body;
    const nlohmann::json document = nlohmann::json::parse(got[0].body);
    every_member_is_filled(document, "");

    EXPECT_EQ(document["installed_products"], "kcc-2026.1;kmx-2026.1;");
    EXPECT_EQ(document["arch_bits"], 64) << "the host reports this machine's own architecture";
    EXPECT_EQ(document["message"]["machine_code"].get<std::string>().size(), 4u);
    EXPECT_NE(document["message"]["machine_code"], "4VQK")
        << "the code of the fallback text: eth0 was not found";
    const nlohmann::json cpu = nlohmann::json::parse(document["message"]["cpu_info"].get<std::string>());
    EXPECT_EQ(cpu["Arch"], "NA");
    EXPECT_FALSE(cpu["Name"].get<std::string>().empty());

    bool eth0_found = false;
    for (const log_record& record : r.log())
        eth0_found = eth0_found || record.text == "getMACaddresses: eth0 works!";
    EXPECT_TRUE(eth0_found);
}

}  // namespace
