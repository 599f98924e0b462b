// Interface scan tests: each case builds real veth interfaces with known
// hardware and documentation-range IPv4 addresses inside a private network
// namespace and runs the scan there. No traffic is sent.
#include "machine/interfaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host_double.h"
#include "tests/support/isolated.h"
#include "tests/support/refuse_system_call.h"

namespace {

const char fallback[] = "03:01:04:01:05:09";

std::string probe_failed(const std::string& name) {
    return "getMACaddresses: ioctl(SIOCGIFADDR): " + name + " didn't work!";
}
std::string probe_worked(const std::string& name) { return "getMACaddresses: " + name + " works!"; }

std::vector<std::string> all_probes_failed() {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(probe_failed("eth" + std::to_string(i)));
    return lines;
}

// What a scan in the child left behind, carried back as text.
struct scan_outcome {
    std::vector<std::string> log;
    std::vector<std::string> result;
    int leaked_descriptors = 0;
};

// How the kernel is made to refuse one step of the scan in the child.
enum class fault {
    none,
    no_free_descriptor,  // the descriptor limit is 0 while the scan runs
    refuse_netmask,      // a seccomp filter fails SIOCGIFNETMASK with ENODEV
    refuse_hwaddr,       // a seccomp filter fails SIOCGIFHWADDR with ENODEV
};

int open_descriptor_count() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Makes every ioctl with this request fail with ENODEV for the rest of the
// (forked) child's life; all other system calls go through.
void refuse_ioctl_request(unsigned long request) {
    refuse_system_call(__NR_ioctl, ENODEV, static_cast<unsigned>(request));
}

std::string run_scan_with(fault injected) {
    reset_host_double();
    int before = open_descriptor_count();
    std::vector<std::string> result;
    switch (injected) {
        case fault::none:
            result = getMACaddresses();
            break;
        case fault::no_free_descriptor: {
            struct rlimit saved;
            getrlimit(RLIMIT_NOFILE, &saved);
            struct rlimit none = saved;
            none.rlim_cur = 0;
            if (setrlimit(RLIMIT_NOFILE, &none) != 0)
                throw std::runtime_error("cannot lower the descriptor limit");
            result = getMACaddresses();
            setrlimit(RLIMIT_NOFILE, &saved);
            break;
        }
        case fault::refuse_netmask:
            refuse_ioctl_request(SIOCGIFNETMASK);
            result = getMACaddresses();
            break;
        case fault::refuse_hwaddr:
            refuse_ioctl_request(SIOCGIFHWADDR);
            result = getMACaddresses();
            break;
    }
    int after = open_descriptor_count();

    std::string text;
    for (const std::string& line : log_texts()) text += "log " + line + "\n";
    for (const std::string& mac : result) text += "mac " + mac + "\n";
    text += "leaked " + std::to_string(after - before) + "\n";
    return text;
}

scan_outcome parse_outcome(const std::string& text) {
    scan_outcome outcome;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("log ", 0) == 0) outcome.log.push_back(line.substr(4));
        if (line.rfind("mac ", 0) == 0) outcome.result.push_back(line.substr(4));
        if (line.rfind("leaked ", 0) == 0) outcome.leaked_descriptors = std::stoi(line.substr(7));
    }
    return outcome;
}

struct scan_case {
    const char* name;
    std::vector<std::string> setup;  // ip commands run inside the fresh namespace
    fault injected;
    std::vector<std::string> log;
    std::vector<std::string> result;
};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

void run_scan_cases(const std::vector<scan_case>& cases) {
    for (const scan_case& row : cases) {
        isolated_result run = run_isolated(CLONE_NEWNET, [&row] {
            for (const std::string& command : row.setup) sh(command);
            return run_scan_with(row.injected);
        });
        ASSERT_TRUE(run.ok) << row.name << ": " << run.output;
        scan_outcome outcome = parse_outcome(run.output);
        EXPECT_EQ(outcome.log, row.log) << row.name;
        EXPECT_EQ(outcome.result, row.result) << row.name;
        EXPECT_EQ(outcome.leaked_descriptors, 0) << row.name << ": the socket was not closed";
    }
}

TEST(InterfaceScan, takes_the_first_eth_name_with_an_ipv4_address) {
    SKIP_WITHOUT_NAMESPACES();
    const std::vector<scan_case> cases = {
        {"no interfaces but loopback", {}, fault::none, all_probes_failed(), {fallback}},
        {"eth interfaces without addresses, an address on another name",
         {"ip link add eth0 type veth peer name p0", "ip link add eth3 type veth peer name p3",
          "ip link add wan0 type veth peer name p9", "ip addr add 192.0.2.9/24 dev wan0",
          "ip link set wan0 up"},
         fault::none,
         all_probes_failed(),
         {fallback}},
        {"eth0 without an address, eth1 with one, later names not probed",
         {"ip link add eth0 type veth peer name p0", "ip link set dev eth0 address 02:00:00:00:00:01",
          "ip link add eth1 type veth peer name p1", "ip link set dev eth1 address 00:1a:2b:3c:4d:5e",
          "ip addr add 192.0.2.11/24 dev eth1", "ip link set eth1 up",
          "ip link add eth2 type veth peer name p2", "ip link set dev eth2 address 02:00:00:00:00:02",
          "ip addr add 192.0.2.12/24 dev eth2", "ip link set eth2 up",
          "ip link add eth9 type veth peer name p9", "ip addr add 192.0.2.19/24 dev eth9"},
         fault::none,
         {probe_failed("eth0"), probe_worked("eth1")},
         {"00:1A:2B:3C:4D:5E"}},
        {"the last name is still probed",
         {"ip link add eth9 type veth peer name p9", "ip link set dev eth9 address 0e:0f:a0:b1:c2:d3",
          "ip addr add 192.0.2.19/24 dev eth9", "ip link set eth9 up"},
         fault::none,
         joined({probe_failed("eth0"), probe_failed("eth1"), probe_failed("eth2"), probe_failed("eth3"),
                 probe_failed("eth4"), probe_failed("eth5"), probe_failed("eth6"), probe_failed("eth7"),
                 probe_failed("eth8")},
                {probe_worked("eth9")}),
         {"0E:0F:A0:B1:C2:D3"}},
        // IPv4 addresses stay on a link that is down, and the kernel answers
        // SIOCGIFADDR for it: the scan takes it.
        {"an interface that is down but has an address",
         {"ip link add eth0 type veth peer name p0", "ip link set dev eth0 address 02:ab:cd:ef:01:09",
          "ip addr add 192.0.2.10/24 dev eth0", "ip link set eth0 down"},
         fault::none,
         {probe_worked("eth0")},
         {"02:AB:CD:EF:01:09"}},
        // The kernel matches the name against the address's label, so an
        // address labelled eth0:1 does not make eth0 answer.
        {"an address with an alias label only",
         {"ip link add eth0 type veth peer name p0", "ip addr add 192.0.2.10/24 dev eth0 label eth0:1",
          "ip link add eth1 type veth peer name p1", "ip link set dev eth1 address 02:00:00:00:00:11",
          "ip addr add 192.0.2.11/24 dev eth1"},
         fault::none,
         {probe_failed("eth0"), probe_worked("eth1")},
         {"02:00:00:00:00:11"}},
    };
    run_scan_cases(cases);
}

TEST(InterfaceScan, a_refused_request_gives_its_log_line_and_an_empty_list) {
    SKIP_WITHOUT_NAMESPACES();
    const std::vector<std::string> eth0_with_address = {
        "ip link add eth0 type veth peer name p0", "ip link set dev eth0 address 02:00:00:00:00:01",
        "ip addr add 192.0.2.10/24 dev eth0", "ip link set eth0 up"};
    const std::vector<scan_case> cases = {
        {"no descriptor for the socket: nothing is probed",
         eth0_with_address,
         fault::no_free_descriptor,
         {"getMACaddresses: socket() error"},
         {}},
        {"netmask refused on the working interface: no fallback, no hardware address request",
         eth0_with_address,
         fault::refuse_netmask,
         {probe_worked("eth0"), "getMACaddresses: ioctl(SIOCGIFNETMASK) error"},
         {}},
        {"hardware address refused on the working interface: no fallback, no further names",
         joined(eth0_with_address,
                {"ip link add eth1 type veth peer name p1", "ip addr add 192.0.2.11/24 dev eth1"}),
         fault::refuse_hwaddr,
         {probe_worked("eth0"), "getMACaddresses: ioctl(SIOCGIFHWADDR) error"},
         {}},
    };
    run_scan_cases(cases);
}

struct open_sockets {
    int all = 0;
    int inheritable = 0;  // without close-on-exec: a program started now gets them
};

open_sockets sockets_now() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) throw std::runtime_error("cannot list /proc/self/fd");
    open_sockets found;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = "/proc/self/fd/" + std::string(entry->d_name);
        char target[64] = {};
        if (readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::string(target).rfind("socket:", 0) != 0) continue;
        ++found.all;
        const int flags = fcntl(std::stoi(entry->d_name), F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC)) ++found.inheritable;
    }
    closedir(dir);
    return found;
}

// Another thread of the installer may start a program while the scan runs;
// the scan's socket must not pass to it. The probes' log lines come while the
// socket is open, so the sockets are looked at then.
TEST(InterfaceScan, a_program_started_during_the_scan_does_not_inherit_its_socket) {
    SKIP_WITHOUT_NAMESPACES();
    isolated_result run = run_isolated(CLONE_NEWNET, [] {
        reset_host_double();
        const open_sockets before = sockets_now();
        open_sockets during;
        host_double().on_log = [&during](const logged_line&) {
            const open_sockets now = sockets_now();
            during.all = std::max(during.all, now.all);
            during.inheritable = std::max(during.inheritable, now.inheritable);
        };
        getMACaddresses();
        host_double().on_log = nullptr;
        return std::to_string(during.all - before.all) + " " +
               std::to_string(during.inheritable - before.inheritable);
    });
    ASSERT_TRUE(run.ok) << run.output;
    // One more socket while the scan runs, and none of it inheritable.
    EXPECT_EQ(run.output, "1 0");
}

}  // namespace
