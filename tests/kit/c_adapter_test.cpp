// The C adapter between a plug-in and a C host's callbacks: what each service
// answers from them, who frees what, and the refusals of userstat_c_send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit/test_host.h"
#include "userstat/host_c.h"

namespace {

// A C host that answers from fixed texts, each a fresh malloc buffer (the
// adapter must free every one: the sanitizer build sees a leak or a double
// free), and records what it was asked.
struct recording_host : test_host {
    bool expands = true;
    bool reports_arch = true;
    std::map<std::string, std::string> written;
};

recording_host& self(void* context) { return static_cast<recording_host&>(test_host_of(context)); }

char* expand(void*, const char* text) { return copy_text(std::string(text) + " expanded"); }
char* read_file(void*, const char* path, long long* size) {
    if (std::strcmp(path, "/probe/file") != 0) return nullptr;
    if (size != nullptr) *size = 8;
    return copy_text("contents");
}
int write_file(void* context, const char* path, const char* text) {
    self(context).written[path] = text;
    return 0;
}
int path_exists(void*, const char* path) { return std::strcmp(path, "/probe/folder") == 0; }
char* command_output(void*, const char* command) { return copy_text(std::string("ran ") + command + "\n"); }
char* arch(void*) { return copy_text("i686"); }

userstat_c_host callbacks_of(recording_host& host) {
    userstat_c_host callbacks = test_host_callbacks(host);
    callbacks.expand = host.expands ? expand : nullptr;
    callbacks.read_file = read_file;
    callbacks.write_file = write_file;
    callbacks.path_exists = path_exists;
    callbacks.command_output = command_output;
    callbacks.arch = host.reports_arch ? arch : nullptr;
    return callbacks;
}

// What the probe plug-in logs through a recording host whose NAME is NAME.
std::vector<std::string> probe_log(const std::string& name) {
    return {
        "variable NAME=[" + name + "]",
        "variable UNSET=[]",
        "exists FLAG=1 UNSET=0",
        "expanded=[Suite ${YEAR} expanded]",
        "file=[contents] size=8",
        "write=0",
        "write whole=0",
        "exists folder=1",
        "output=[ran echo probe\n]",
        "arch=[i686]",
        "inttostr=[-42] strtoint=183",
        "replaced=[a--b--c]",
        "replaced nothing=[abc]",
    };
}

TEST(CAdapter, serves_every_service_from_the_callbacks_and_returns_the_plugins_result) {
    recording_host host;
    host.variables = {{"NAME", "Kova"}, {"FLAG", ""}};
    const userstat_c_host callbacks = callbacks_of(host);
    EXPECT_EQ(userstat_c_send(&callbacks, ADAPTER_PROBE_PLUGIN), 7);
    EXPECT_EQ(host.log, probe_log("Kova"));
    // A size below the text's length writes only that much.
    EXPECT_EQ(host.written["/probe/written"], "abc");
    EXPECT_EQ(host.written["/probe/whole"], "abcdef");
}

TEST(CAdapter, optional_callbacks_left_unset_keep_the_text_and_ask_the_system) {
    recording_host host;
    host.expands = false;
    host.reports_arch = false;
    const userstat_c_host callbacks = callbacks_of(host);
    ASSERT_EQ(userstat_c_send(&callbacks, ADAPTER_PROBE_PLUGIN), 7);
    // Index 9 is read below, so at least ten lines must be there.
    ASSERT_GE(host.log.size(), 10u);
    EXPECT_EQ(host.log[3], "expanded=[Suite ${YEAR}]");
    // The system's answer differs between machines, so the test asks only that there is one and
    // that it is not the callback's fixed text.
    EXPECT_NE(host.log[9], "arch=[]");
    EXPECT_NE(host.log[9], "arch=[i686]");
}

TEST(CAdapter, refuses_a_call_it_cannot_make_and_says_why) {
    struct refusal {
        const char* name;
        // A plain function pointer is enough, since lambdas that capture nothing convert to it.
        void (*change)(userstat_c_host&);
        const char* plugin;
        const char* line_start;
    };
    const refusal refusals[] = {
        {"no get_variable", [](userstat_c_host& c) { c.get_variable = nullptr; }, ADAPTER_PROBE_PLUGIN,
         "userstat_c_send: the host's get_variable callback is not set"},
        {"no command_output", [](userstat_c_host& c) { c.command_output = nullptr; }, ADAPTER_PROBE_PLUGIN,
         "userstat_c_send: the host's command_output callback is not set"},
        {"no plug-in there", [](userstat_c_host&) {}, "/nonexistent/libuserstat.so",
         "userstat_c_send: cannot load the plug-in: /nonexistent/libuserstat.so"},
        {"no path", [](userstat_c_host&) {}, nullptr,
         "userstat_c_send: cannot load the plug-in: no path given"},
        {"no entry point", [](userstat_c_host&) {}, ADAPTER_NO_ENTRY_PLUGIN,
         "userstat_c_send: " ADAPTER_NO_ENTRY_PLUGIN " has no send_user_stat"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        recording_host host;
        userstat_c_host callbacks = callbacks_of(host);
        // Starts from a complete set of callbacks and spoils one thing, so the refusal can have no
        // other cause.
        r.change(callbacks);
        EXPECT_EQ(userstat_c_send(&callbacks, r.plugin), -1);
        // Exactly one line: the reason is logged once, and the plug-in has logged nothing.
        ASSERT_EQ(host.log.size(), 1u);
        // Compares the beginning only, leaving room for details after it.
        EXPECT_EQ(host.log[0].rfind(r.line_start, 0), 0u) << host.log[0];
    }
}

TEST(CAdapter, calls_on_two_threads_at_once_each_reach_only_their_own_callbacks) {
    rendezvous both(2);
    recording_host first;
    recording_host second;
    first.variables = {{"NAME", "first"}, {"FLAG", ""}};
    second.variables = {{"NAME", "second"}, {"FLAG", ""}};
    first.meet = second.meet = &both;
    const userstat_c_host first_callbacks = callbacks_of(first);
    const userstat_c_host second_callbacks = callbacks_of(second);
    int first_result = 0;
    int second_result = 0;
    std::thread other([&] { second_result = userstat_c_send(&second_callbacks, ADAPTER_PROBE_PLUGIN); });
    first_result = userstat_c_send(&first_callbacks, ADAPTER_PROBE_PLUGIN);
    other.join();
    EXPECT_EQ(first_result, 7);
    EXPECT_EQ(second_result, 7);
    EXPECT_EQ(first.log, probe_log("first"));
    EXPECT_EQ(second.log, probe_log("second"));
}

}  // namespace
