// A server that answers without end, with 200 or with an error, through the
// real host and tools: the call still ends, and neither the installer's
// memory nor the temporary folder grows with the answer.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/servers/http_exchange.h"
#include "tests/servers/http_servers.h"
#include "tests/support/isolated.h"

namespace {

class EndlessAnswer : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

std::uintmax_t bytes_under(const std::string& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += entry.file_size();
    return total;
}

TEST_F(EndlessAnswer, fills_neither_the_installers_memory_nor_the_temporary_folder) {
    const int port = 8094;  // free: the namespace is the run's own
    for (const int status : {200, 500}) {
        SCOPED_TRACE(status);
        installer_run r;
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = "http://127.0.0.1:" + std::to_string(port) + "/s";
        const std::string requests = r.scratch / "requests";
        r.options.prepare = [port, status, requests] { stream_without_end(port, status, requests); };
        r.options.time_limit_seconds = 180;  // a guard only
        r.run();
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);

        ASSERT_FALSE(r.result.timed_out);
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        const std::vector<log_record> log = r.log();
        // Every record the call wrote is bounded too: the installer log
        // holds little more than the two quoted tails.
        const std::uintmax_t log_size = std::filesystem::file_size(r.log_file());
        const std::uintmax_t temp_size = bytes_under(r.temp);
        std::cout << "HTTP " << status << " without end: " << r.result.seconds << " s, peak "
                  << children.ru_maxrss << " KiB, TEMP_FOLDER " << temp_size << " bytes, log " << log_size
                  << " bytes\n";
        // Generous bounds (the host and curl together peak near 11 MiB, and
        // 36 MiB under the sanitizers): the whole log used to be read into
        // memory (2 GB), and curl's answer filled the folder.
        EXPECT_LT(children.ru_maxrss, 64 * 1024);
        EXPECT_LT(temp_size, 4u * 1024 * 1024);
        EXPECT_LT(log_size, 4u * 1024 * 1024);
        EXPECT_LE(failure_output(log, "wget").size(), 65536u + 64);
        EXPECT_FALSE(recorded_lines(requests).empty());
    }
}

}  // namespace
