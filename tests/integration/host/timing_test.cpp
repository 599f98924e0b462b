// userstat-host --timing: the table after a call names every piece of work
// the call did, in rows that never go below zero and add up to the total; a
// slow tool shows its time in its own row and not in the rest; the tool rows
// agree with the sender's outcome lines; and the host's system and name
// lookups give the plug-in exactly what the C library gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

struct timing_row {
    std::string what;
    double ms = 0;
    std::string detail;
};
using timing_table = std::vector<timing_row>;

const std::string table_header = "userstat-host: timing of send_user_stat, in milliseconds:";

// Every table on the host's standard output, each from its header to its
// total row.
std::vector<timing_table> timing_tables(const std::string& out) {
    static const std::regex row_pattern("  (.*?) +(-?[0-9]+\\.[0-9]{3})(?:  (.*))?");
    std::vector<timing_table> tables;
    std::istringstream lines(out);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line == table_header) {
            tables.emplace_back();
            inside = true;
            continue;
        }
        if (!inside) continue;
        std::smatch match;
        if (!std::regex_match(line, match, row_pattern)) {
            ADD_FAILURE() << "not a table row: '" << line << "'";
            inside = false;
            continue;
        }
        tables.back().push_back({match[1], std::stod(match[2]), match[3]});
        if (match[1] == "total") inside = false;
    }
    return tables;
}

std::vector<timing_row> rows_named(const timing_table& table, const std::string& what) {
    std::vector<timing_row> rows;
    for (const timing_row& row : table)
        if (row.what == what) rows.push_back(row);
    return rows;
}

const timing_row& the_row(const timing_table& table, const std::string& what) {
    static const timing_row missing{"(missing)", -1, ""};
    for (const timing_row& row : table)
        if (row.what == what) return row;
    ADD_FAILURE() << "no " << what << " row";
    return missing;
}

std::string table_text(const timing_table& table) {
    std::string text;
    for (const timing_row& row : table)
        text += row.what + " | " + std::to_string(row.ms) + " | " + row.detail + "\n";
    return text;
}

// No row below zero, the total last, and the other rows adding up to it
// (each printed to a thousandth of a millisecond).
void expect_rows_add_up(const timing_table& table) {
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back().what, "total") << table_text(table);
    double sum = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_GE(table[i].ms, 0) << table_text(table);
        if (i + 1 < table.size()) sum += table[i].ms;
    }
    EXPECT_NEAR(sum, table.back().ms, 0.0005 * static_cast<double>(table.size())) << table_text(table);
}

// The tool rows as "tool: outcome", in call order.
std::vector<std::string> tool_rows(const timing_table& table) {
    std::vector<std::string> rows;
    for (const timing_row& row : table)
        if (row.what == "curl" || row.what == "wget") rows.push_back(row.what + ": " + row.detail);
    return rows;
}

// The sender's outcome records in order: each tool's failure record and the
// success record.
std::vector<std::string> outcome_lines(const std::vector<log_record>& log) {
    std::vector<std::string> lines;
    for (const std::string& line : sender_lines(log)) {
        const std::string head = line.substr(0, line.find('\n'));
        if (head == curl_failure || head == wget_failure || head == sent) lines.push_back(head);
    }
    return lines;
}

std::string own_host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

class Timing : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(Timing, a_successful_call_lists_each_service_it_used_the_rest_and_the_total) {
    installer_run r;
    const std::string database = r.scratch / "home/zarvo/kmx/db";
    std::filesystem::create_directories(database);
    write_text_file(database + "/suite.db", "Name=suite\nUpdateID=abc\n");
    r.args = {"--serve", "--timing", "--calls", "2"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;

    // A table for each call, each of its own call only.
    const std::vector<timing_table> tables = timing_tables(r.result.out);
    ASSERT_EQ(tables.size(), 2u) << r.result.out;
    long long log_records = 0;
    for (const timing_table& table : tables) {
        expect_rows_add_up(table);
        EXPECT_EQ(tool_rows(table), std::vector<std::string>{"curl: exited with status 0"})
            << table_text(table);
        log_records += std::stoll(the_row(table, "installer log").detail);
    }
    EXPECT_EQ(log_records, static_cast<long long>(r.log().size()));
    EXPECT_EQ(outcome_lines(r.log()), (std::vector<std::string>{sent, sent}));

    const timing_table& table = tables[0];
    std::vector<std::string> reads;
    for (const timing_row& row : rows_named(table, "get_file")) reads.push_back(row.detail);
    for (const char* name : {"message_template.json", "payload_template.json"}) {
        const std::string detail = r.temp + "/kova_user_stat/" + name + ": " +
                                   std::to_string(read_file(templates_fixture() + "/" + name).size()) +
                                   " bytes";
        EXPECT_NE(std::find(reads.begin(), reads.end(), detail), reads.end()) << detail << "\n"
                                                                              << table_text(table);
    }
    EXPECT_EQ(the_row(table, "write_file").detail, r.temp + "/stat_data.json: written");
    // "abc;": the pipeline's four bytes.
    EXPECT_EQ(the_row(table, "get_command_output").detail, "exited with status 0, 4 bytes of output");
    const std::vector<timing_row> lookups = rows_named(table, "name lookup");
    ASSERT_FALSE(lookups.empty()) << table_text(table);
    EXPECT_EQ(lookups[0].detail.rfind(own_host_name() + ": ", 0), 0u) << lookups[0].detail;
    EXPECT_NE(the_row(table, "installer log").detail.find(" records (print_log, error)"), std::string::npos);
    EXPECT_EQ(the_row(table, "rest").detail, "the plug-in's own work");

    installer_run plain;
    plain.args = {"--serve"};
    plain.run();
    EXPECT_EQ(plain.result.status, 0) << plain.result.out << plain.result.err;
    EXPECT_EQ(plain.result.out.find(table_header), std::string::npos) << plain.result.out;
}

struct slow_tool_case {
    const char* name;
    int curl_status;
    int wget_status;
    const char* slow_tool;  // sleeps before it exits
    std::vector<std::string> tool_rows;
    std::vector<std::string> outcome_lines;
};

TEST_F(Timing, a_slow_tool_shows_in_its_own_row_and_the_tool_rows_agree_with_the_outcome_lines) {
    const double delay_ms = 200;
    const slow_tool_case cases[] = {
        {"curl posts after a slow start", 0, 0, "curl", {"curl: exited with status 0"}, {sent}},
        {"curl fails, a slow wget posts",
         7,
         0,
         "wget",
         {"curl: exited with status 7", "wget: exited with status 0"},
         {curl_failure, sent}},
        {"a slow curl fails, then wget fails",
         22,
         8,
         "curl",
         {"curl: exited with status 22", "wget: exited with status 8"},
         {curl_failure, wget_failure}},
    };
    for (const slow_tool_case& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        const stub_tools tools(r.scratch / "stubs");
        tools.exit_with("curl", c.curl_status);
        tools.exit_with("wget", c.wget_status);
        tools.sleep_first(c.slow_tool, "0.2");
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
        r.environment = {{"PATH", path_with(tools.bin())}};
        r.args = {"--timing"};
        r.run();

        const std::vector<timing_table> tables = timing_tables(r.result.out);
        ASSERT_EQ(tables.size(), 1u) << r.result.out << r.result.err;
        const timing_table& table = tables[0];
        expect_rows_add_up(table);
        EXPECT_EQ(tool_rows(table), c.tool_rows) << table_text(table);
        EXPECT_EQ(outcome_lines(r.log()), c.outcome_lines);
        // A row for each time a tool really ran, and no other.
        EXPECT_EQ(rows_named(table, "curl").size(), tools.calls("curl").size());
        EXPECT_EQ(rows_named(table, "wget").size(), tools.calls("wget").size());

        const std::vector<timing_row> slow = rows_named(table, c.slow_tool);
        ASSERT_EQ(slow.size(), 1u) << table_text(table);
        EXPECT_GE(slow[0].ms, delay_ms) << table_text(table);
        EXPECT_LT(the_row(table, "rest").ms, delay_ms / 2) << table_text(table);
    }
}

TEST_F(Timing, a_silent_server_holds_curl_and_then_wget_in_their_own_rows) {
    installer_run r;
    serve_silently(r);
    r.options.time_limit_seconds = 240;  // a guard against a hang only
    r.args = {"--timing"};
    r.run();
    ASSERT_FALSE(r.result.timed_out) << "killed after " << r.result.seconds << " s";
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;

    const std::vector<timing_table> tables = timing_tables(r.result.out);
    ASSERT_EQ(tables.size(), 1u) << r.result.out;
    const timing_table& table = tables[0];
    // The table as printed, for a look at a silent server's cost.
    const size_t table_start = r.result.out.find(table_header);
    const size_t table_end = r.result.out.find('\n', r.result.out.find("\n  total", table_start) + 1);
    std::cout << r.result.out.substr(table_start, table_end + 1 - table_start);
    expect_rows_add_up(table);
    // curl: four tries of --max-time 5, then "operation timed out"; wget:
    // three tries of --timeout=5, then "network failure".
    EXPECT_EQ(tool_rows(table),
              (std::vector<std::string>{"curl: exited with status 28", "wget: exited with status 4"}));
    EXPECT_EQ(outcome_lines(r.log()), (std::vector<std::string>{curl_failure, wget_failure}));
    EXPECT_GE(the_row(table, "curl").ms, 4 * 5000.0) << table_text(table);
    EXPECT_GE(the_row(table, "wget").ms, 3 * 5000.0) << table_text(table);
    EXPECT_LT(the_row(table, "rest").ms, 1000.0) << table_text(table);
}

TEST_F(Timing, the_hosts_system_and_name_lookups_give_what_the_c_library_gives) {
    // The probe makes each call through the host and through the C library's
    // own; the lines must agree with --timing and without.
    const std::string same = ": the same: ";
    const std::string errno_text = "errno " + std::to_string(EDOM);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"system exit 3", "result " + std::to_string(3 << 8) + ", " + errno_text},
        {"system shell ended by a signal", "result 15, " + errno_text},
        {"system child reaped elsewhere", "result -1, errno " + std::to_string(ECHILD)},
        {"system without a command", "result 1, " + errno_text},
        {"gethostbyname localhost", "result 1, "},
        {"gethostbyname unresolvable", "result 0, "},
        {"gethostbyname_r localhost", "result 0, "},
        {"gethostbyname_r small buffer", "result " + std::to_string(ERANGE) + ", "},
        {"gethostbyname_r unresolvable", ""},  // its result depends on the resolver's answer
    };
    for (const bool timing : {false, true}) {
        SCOPED_TRACE(timing ? "with --timing" : "without --timing");
        installer_run r;
        r.plugin = PASSTHROUGH_PROBE;
        if (timing) r.args = {"--timing"};
        r.run();
        ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        std::vector<std::string> lines;
        for (const log_record& record : r.log())
            if (record.text.rfind("probe: ", 0) == 0) lines.push_back(record.text);
        ASSERT_EQ(lines.size(), expected.size()) << r.result.out;
        for (size_t i = 0; i < expected.size(); ++i) {
            const std::string head = "probe: " + expected[i].first + same + expected[i].second;
            EXPECT_EQ(lines[i].rfind(head, 0), 0u)
                << "expected '" << head << "...', got '" << lines[i] << "'";
        }
        const std::vector<timing_table> tables = timing_tables(r.result.out);
        if (!timing) {
            EXPECT_TRUE(tables.empty()) << r.result.out;
            continue;
        }
        // Only the calls bound to the host are rows: the probe's calls
        // really went through the host's definitions.
        ASSERT_EQ(tables.size(), 1u) << r.result.out;
        EXPECT_EQ(rows_named(tables[0], "system").size(), 4u) << table_text(tables[0]);
        EXPECT_EQ(rows_named(tables[0], "name lookup").size(), 5u) << table_text(tables[0]);
        expect_rows_add_up(tables[0]);
    }
}

}  // namespace
