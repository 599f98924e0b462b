// The recording behind --timing: which work becomes a row (never twice, never
// from another thread), how a tool and its outcome are named, and how the
// rest is found.
#include "host/timing/timing.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace {

using namespace userstat_host;

TEST(TimingRecord, only_the_outermost_work_on_the_calling_thread_is_counted) {
    {
        timed_span before;
        EXPECT_FALSE(before) << "outside a call nothing is measured";
    }
    start_call_timing();
    {
        timed_span outer;
        EXPECT_TRUE(outer);
        {
            // A service that calls another one inside it: its time is already
            // the outer row's.
            timed_span inner;
            EXPECT_FALSE(inner);
            inner.finish("inner", "");
            const timed_service_call inner_log(summed_service::log);
        }
        bool other_thread_measured = true;
        std::thread([&] {
            timed_span receiver;
            other_thread_measured = static_cast<bool>(receiver);
        }).join();
        EXPECT_FALSE(other_thread_measured);
        outer.finish("outer", "detail");
        outer.finish("outer again", "");
    }
    { const timed_service_call log(summed_service::log); }
    { const timed_service_call other(summed_service::other); }
    { const timed_service_call other(summed_service::other); }
    { timed_span never_finished; }
    const call_timing timing = finish_call_timing();

    ASSERT_EQ(timing.rows.size(), 1u);
    EXPECT_EQ(timing.rows[0].what, "outer");
    EXPECT_EQ(timing.rows[0].detail, "detail");
    EXPECT_GE(timing.rows[0].spent, 0);
    EXPECT_EQ(timing.log.calls, 1);
    EXPECT_EQ(timing.other.calls, 2);
    EXPECT_GE(timing.total, timing.rows[0].spent + timing.log.spent + timing.other.spent);

    timed_span after;
    EXPECT_FALSE(after) << "after the call nothing is measured";
}

TEST(TimingRecord, each_call_starts_empty) {
    start_call_timing();
    {
        timed_span first;
        first.finish("first", "");
    }
    finish_call_timing();
    start_call_timing();
    const call_timing second = finish_call_timing();
    EXPECT_TRUE(second.rows.empty());
    EXPECT_EQ(second.log.calls, 0);
}

struct tool_case {
    const char* name;
    const char* command;
    const char* tool;
};

TEST(TimingNames, a_tool_row_is_named_by_the_first_tool_word_of_the_command) {
    const tool_case cases[] = {
        {"the sender's curl command, an address that names wget",
         "export LD_LIBRARY_PATH=; curl -X POST -s -d '@/tmp/t/stat_data.json' -- 'http://wget.example/wget' "
         "> /dev/null 2>&1",
         "curl"},
        {"the sender's wget command, an address that names curl",
         "export LD_LIBRARY_PATH=; wget '--secure-protocol=auto' -- 'http://curl.example/curl' > /dev/null "
         "2>&1",
         "wget"},
        {"a path to the tool", "/usr/bin/wget -q x", "wget"},
        {"the tool alone", "curl", "curl"},
        {"longer names are not the tool", "curlie x; xwget y; wget.sh z; curl_cfg", "system"},
        {"a folder named like the tool is not the tool", "ls /opt/curl/bin", "system"},
        {"another command", "exit 3", "system"},
        {"no command", nullptr, "system"},
    };
    for (const tool_case& c : cases) EXPECT_EQ(tool_in_command(c.command), c.tool) << c.name;
}

struct outcome_case {
    int status;
    int error_number;
    std::string outcome;
};

TEST(TimingNames, a_tool_outcome_says_how_the_shell_ended) {
    const outcome_case cases[] = {
        {W_EXITCODE(0, 0), 0, "exited with status 0"},
        {W_EXITCODE(7, 0), 0, "exited with status 7"},
        {W_EXITCODE(130, 0), 0, "exited with status 130"},  // the tool alone was interrupted
        {W_EXITCODE(0, SIGINT), 0, "was ended by signal 2"},
        {-1, ECHILD, "outcome unknown: No child processes"},
    };
    for (const outcome_case& c : cases)
        EXPECT_EQ(system_outcome(c.status, c.error_number), c.outcome) << c.status;
}

TEST(TimingTable, the_rest_is_the_total_less_every_row_and_sum) {
    call_timing timing;
    timing.rows = {{"curl", "exited with status 0", 2500000}, {"get_file", "/t/a.json: 5 bytes", 12400}};
    timing.log = {3, 300000};
    timing.other = {1, 1000};
    timing.total = 4000000;
    EXPECT_EQ(timing_table(timing),
              "userstat-host: timing of send_user_stat, in milliseconds:\n"
              "  curl                   2.500  exited with status 0\n"
              "  get_file               0.012  /t/a.json: 5 bytes\n"
              "  installer log          0.300  3 records (print_log, error)\n"
              "  other services         0.001  1 call\n"
              "  rest                   1.187  the plug-in's own work\n"
              "  total                  4.000  send_user_stat, from call to return\n");
}

}  // namespace
