// The network origin against the real C library name service, inside private
// mount, UTS and network namespaces: each case sets its own host name, its own
// /etc/hosts and an /etc/nsswitch.conf that asks the hosts file only. This
// program builds the network origin with the fragment "testcorp." and the
// intranet host "probe.testcorp.test".
#include "machine/network_origin.h"

#include <netdb.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"
#include "tests/support/refuse_system_call.h"

namespace {

struct origin_case {
    const char* name;
    const char* host_name;  // what gethostname reports
    const char* hosts;      // the whole /etc/hosts
    bool host_name_unreadable;
    const char* expected;
    int lookups;  // how often the name service read /etc/hosts; -1: not counted
};

// An answer larger than the lookup's first buffer: the C library asks for more
// room, and each retry reads /etc/hosts again, so those rows are not counted.
std::string many_aliases(int count) {
    std::string aliases;
    for (int i = 0; i < count; ++i) aliases += " alias-number-" + std::to_string(i) + ".example.org";
    return aliases;
}
const std::string hosts_with_large_answer = "10.0.0.1 box.testcorp.example box" + many_aliases(400) + "\n";
const std::string intranet_with_large_answer =
    "10.0.0.1 box.example.org box\n10.9.9.9 probe.testcorp.test" + many_aliases(400) + "\n";

const origin_case origin_cases[] = {
    {"fragment_after_first_dot_is_internal_without_asking_the_intranet", "box",
     "10.0.0.1 box.testcorp.example box\n10.9.9.9 probe.testcorp.test\n", false, "internal", 1},
    {"fragment_in_a_deeper_domain_label", "box", "10.0.0.1 box.eng.testcorp.example box\n", false, "internal",
     1},
    {"fragment_inside_a_longer_label_matches", "box", "10.0.0.1 box.mytestcorp.example box\n", false,
     "internal", 1},
    {"fragment_as_first_label_does_not_count_intranet_answers", "testcorp",
     "10.0.0.1 testcorp.example.net testcorp\n10.9.9.9 probe.testcorp.test\n", false, "internal", 2},
    {"fragment_as_first_label_does_not_count_intranet_silent", "testcorp",
     "10.0.0.1 testcorp.example.net testcorp\n", false, "external", 2},
    {"fragment_in_other_letter_case_does_not_match", "box", "10.0.0.1 box.TestCorp.example box\n", false,
     "external", 2},
    {"fragment_needs_its_trailing_dot", "box", "10.0.0.1 box.testcorpx.example box\n", false, "external", 2},
    {"foreign_domain_intranet_answers", "box", "10.0.0.1 box.example.org box\n10.9.9.9 probe.testcorp.test\n",
     false, "internal", 2},
    {"foreign_domain_intranet_silent", "box", "10.0.0.1 box.example.org box\n", false, "external", 2},
    {"only_the_official_name_is_searched_not_aliases", "box",
     "10.0.0.1 box.example.org box box.testcorp.example\n", false, "external", 2},
    {"own_name_unanswered_intranet_answers", "box", "10.9.9.9 probe.testcorp.test\n", false, "internal", 2},
    {"own_name_unanswered_intranet_silent", "box", "127.0.0.1 localhost\n", false, "external", 2},
    {"own_host_name_text_is_not_searched", "box.testcorp.example", "127.0.0.1 localhost\n", false, "external",
     2},
    {"official_name_without_dot_intranet_answers", "box", "10.0.0.1 box\n10.9.9.9 probe.testcorp.test\n",
     false, "internal", 2},
    {"official_name_without_dot_intranet_silent", "box", "10.0.0.1 box\n", false, "external", 2},
    // The hosts file would answer "internal" for both names, so any lookup
    // after the failed read shows in the result and in the count.
    {"unreadable_host_name_is_none_without_any_lookup", "box",
     "10.0.0.1 box.testcorp.example box\n10.9.9.9 probe.testcorp.test\n", true, "none", 0},
    {"own_answer_larger_than_the_first_buffer", "box", hosts_with_large_answer.c_str(), false, "internal",
     -1},
    {"intranet_answer_larger_than_the_first_buffer", "box", intranet_with_large_answer.c_str(), false,
     "internal", -1},
};

void bind_over(const std::string& source, const std::string& target) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("bind " + source + " over " + target + ": " + std::strerror(errno));
}

// A name service cache daemon would answer from the machine's own
// configuration and bypass the files set up here, so its socket is hidden.
void hide_name_service_cache() {
    struct stat info;
    if (stat("/var/run/nscd", &info) == 0 && S_ISDIR(info.st_mode) &&
        mount("tmpfs", "/var/run/nscd", "tmpfs", 0, nullptr) != 0)
        throw std::runtime_error(std::string("hiding nscd: ") + std::strerror(errno));
}

// gethostname cannot fail on its own here: a UTS host name holds at most 64
// bytes, far below the 254-byte limit. So the uname system call it rests on
// is made to fail with a seccomp filter, which the C library reports as a
// failed gethostname.
void make_uname_fail() {
    refuse_system_call(__NR_uname, EPERM);
    char probe[255];
    if (gethostname(probe, 254) == 0) throw std::runtime_error("gethostname still works under the filter");
}

// Counts the opens of /etc/hosts since the watch began. Opens and closes are
// both watched because inotify merges identical events that follow each other
// unread, which would make two opens in a row look like one.
int hosts_file_opens(int watch) {
    int opens = 0;
    alignas(inotify_event) char events[4096];
    ssize_t got;
    while ((got = read(watch, events, sizeof events)) > 0) {
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_OPEN) ++opens;
            at += sizeof(inotify_event) + event->len;
        }
    }
    return opens;
}

// In the child's namespaces: this host name, and a name service that answers
// from these hosts only.
void set_up_name_service(const char* host_name, const std::string& hosts) {
    if (mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0)
        throw std::runtime_error(std::string("tmpfs over /tmp: ") + std::strerror(errno));
    write_text_file("/tmp/origin/hosts", hosts);
    write_text_file("/tmp/origin/nsswitch.conf", "hosts: files\n");
    bind_over("/tmp/origin/hosts", "/etc/hosts");
    bind_over("/tmp/origin/nsswitch.conf", "/etc/nsswitch.conf");
    hide_name_service_cache();
    if (sethostname(host_name, std::strlen(host_name)) != 0)
        throw std::runtime_error(std::string("sethostname: ") + std::strerror(errno));
}

// Runs GetSource in the child's namespaces; answers "result lookups".
std::string origin_in_namespaces(const origin_case& c) {
    set_up_name_service(c.host_name, c.hosts);

    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, "/etc/hosts", IN_OPEN | IN_CLOSE) < 0)
        throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    if (c.host_name_unreadable) make_uname_fail();

    std::string result = GetSource();
    int lookups = hosts_file_opens(watch);
    close(watch);
    return c.lookups < 0 ? result : result + " " + std::to_string(lookups);
}

class NetworkOrigin : public testing::TestWithParam<origin_case> {};

// Claim: The origin is "internal" when the official name holds the corporate
// fragment after its first dot, else when the intranet probe answers;
// "external" otherwise, and "none" without any lookup when the host name
// cannot be read. Aliases and letter case do not count, and an answer larger
// than the first buffer is read whole.
TEST_P(NetworkOrigin, answers_from_official_name_and_intranet_lookup) {
    SKIP_WITHOUT_NAMESPACES();
    const origin_case& c = GetParam();
    isolated_result run =
        run_isolated(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET, [&c] { return origin_in_namespaces(c); });
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(run.output, c.lookups < 0 ? std::string(c.expected)
                                        : std::string(c.expected) + " " + std::to_string(c.lookups))
        << "host name \"" << c.host_name << "\", hosts:\n"
        << c.hosts;
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkOrigin, testing::ValuesIn(origin_cases),
                         [](const testing::TestParamInfo<origin_case>& info) { return info.param.name; });

// Another thread of the installer holds an answer of gethostbyname, which
// lives in the C library's storage shared by the whole process, while
// GetSource runs: GetSource must neither rewrite that answer nor read it. The
// thread looks its name up first and reads its answer only after GetSource
// has returned, so the outcome does not depend on timing.
TEST(NetworkOriginThreads, an_answer_another_thread_holds_stays_as_it_was) {
    SKIP_WITHOUT_NAMESPACES();
    isolated_result run = run_isolated(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWNET, [] {
        // The peer comes first: the C library's shared storage holds the
        // last entry it read, so a later lookup of any name replaces it.
        set_up_name_service("box", "10.0.0.2 peer.example.net peer\n10.0.0.1 box.example.org box\n");
        std::promise<void> looked_up, origin_found;
        std::string held_name;
        std::thread installer([&] {
            const hostent* held = gethostbyname("peer");
            looked_up.set_value();
            origin_found.get_future().wait();
            held_name = held != nullptr && held->h_name != nullptr ? held->h_name : "(no answer)";
        });
        looked_up.get_future().wait();
        const std::string origin = GetSource();
        origin_found.set_value();
        installer.join();
        return origin + " " + held_name;
    });
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(run.output, "external peer.example.net");
}

}  // namespace
