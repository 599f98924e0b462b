// Installed product list tests: the real pipeline run by /bin/sh over real
// folders, with a tmpfs over /opt and another over /tmp (for the homes) in a
// private mount namespace, and HOME set for each case in the child.
#include "machine/products.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_double.h"
#include "tests/support/isolated.h"

namespace {

using namespace std::string_literals;  // "...\0..."s keeps its zero bytes

// File name (with sub-folders) and content, created in this order.
using database_files = std::vector<std::pair<std::string, std::string>>;

const std::string system_folder = "/opt/zarvo/kmx/db";
const std::string plain_home = "/tmp/home";

struct machine_setup {
    std::optional<database_files> system_files;  // nullopt: no system folder
    std::optional<std::string> home;             // nullopt: HOME unset; relative to /tmp
    std::optional<database_files> user_files;    // nullopt: no user folder
};

struct products_seen {
    std::string failure;  // why the child could not report; empty when it did
    std::string result;
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

void mount_tmpfs(const char* where) {
    if (mount("tmpfs", where, "tmpfs", 0, nullptr) != 0)
        throw std::runtime_error(std::string("tmpfs over ") + where + ": " + std::strerror(errno));
}

// Writes the files with the standard library rather than the shell, so that
// folders with quotes and blanks need no quoting of their own in the test.
void make_database(const std::string& folder, const database_files& files) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, content] : files) {
        std::filesystem::path path = std::filesystem::path(folder) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
}

// With a locale, the pipeline runs under LC_ALL set to it; otherwise under the
// test's own.
products_seen products_on(const machine_setup& setup, const char* locale = nullptr) {
    isolated_result run = run_isolated(CLONE_NEWNS, [&setup, locale] {
        mount_tmpfs("/opt");
        mount_tmpfs("/tmp");
        if (chdir("/tmp") != 0) throw std::runtime_error(std::string("chdir: ") + std::strerror(errno));
        if (setup.system_files) make_database(system_folder, *setup.system_files);
        if (setup.home) {
            if (setup.user_files) make_database(*setup.home + "/zarvo/kmx/db", *setup.user_files);
            setenv("HOME", setup.home->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        if (locale) setenv("LC_ALL", locale, 1);
        reset_host_double();
        std::string result = GetInstalledZarvoProducts();
        // MessagePack rather than JSON text, which would refuse the bytes
        // that are not UTF-8.
        const std::vector<std::uint8_t> packed = nlohmann::json::to_msgpack(
            {{"result", result}, {"calls", host_double().calls}, {"log", log_texts()}});
        return std::string(packed.begin(), packed.end());
    });
    if (!run.ok) return {"the isolated child failed: " + run.output, {}, {}, {}};
    nlohmann::json seen = nlohmann::json::from_msgpack(run.output);
    return {"", seen["result"].get<std::string>(), seen["calls"].get<std::vector<std::string>>(),
            seen["log"].get<std::vector<std::string>>()};
}

// The file_exists calls made, and the ones a row expects.
std::vector<std::string> folder_checks(const products_seen& seen) {
    std::vector<std::string> checks;
    for (const std::string& call : seen.calls)
        if (call.rfind("file_exists(", 0) == 0) checks.push_back(call);
    return checks;
}

std::vector<std::string> folder_checks(const std::vector<std::string>& folders) {
    std::vector<std::string> checks;
    for (const std::string& folder : folders) checks.push_back("file_exists(" + folder + ",false)");
    return checks;
}

size_t commands_run(const products_seen& seen) {
    size_t count = 0;
    for (const std::string& call : seen.calls)
        if (call.rfind("get_command_output(", 0) == 0) ++count;
    return count;
}

// What the database files hold, and what the pipeline makes of it; only the
// system folder exists.
struct values_case {
    const char* name;
    database_files files;
    const char* expected;
};

const values_case values_cases[] = {
    {"values_in_line_order", {{"p", "UpdateID=A\nUpdateID=B\n"}}, "A;B;"},
    {"files_in_name_order_not_creation_order", {{"b", "UpdateID=B\n"}, {"a", "UpdateID=A\n"}}, "A;B;"},
    {"adjacent_equal_values_across_files_kept_once", {{"a", "UpdateID=A\n"}, {"b", "UpdateID=A\n"}}, "A;"},
    {"only_adjacent_equal_values_dropped", {{"p", "UpdateID=A\nUpdateID=B\nUpdateID=A\n"}}, "A;B;A;"},
    {"value_ends_at_the_second_equals_sign", {{"p", "UpdateID=a=b\n"}}, "a;"},
    {"line_without_equals_sign_gives_no_value",
     {{"p", "# UpdateID entries below were added by the build team\nUpdateID=R\n"}},
     "R;"},
    {"key_inside_a_longer_key_matches", {{"p", "OldUpdateID=Z\n"}}, "Z;"},
    {"key_in_small_letters_does_not_match", {{"p", "updateid=q\nUpdateID=R\n"}}, "R;"},
    {"lines_without_the_key_are_left_out", {{"p", "Name=Tool\nUpdateID=R\nVersion=1\n"}}, "R;"},
    {"carriage_return_stays_with_its_value", {{"p", "UpdateID=C\r\n"}}, "C\r;"},
    {"last_line_without_line_break", {{"p", "UpdateID=A"}}, "A;"},
    {"dot_files_are_not_searched", {{".hidden", "UpdateID=H\n"}, {"p", "UpdateID=P\n"}}, "P;"},
    {"sub_folders_are_not_searched", {{"sub/q", "UpdateID=X\n"}, {"p", "UpdateID=P\n"}}, "P;"},
    {"a_last_line_without_line_break_does_not_join_the_next_file",
     {{"a", "UpdateID=A"}, {"b", "UpdateID=B\n"}},
     "A;B;"},
    {"no_matching_line_gives_empty_text", {{"p", "Name=Tool\n"}}, ""},
    {"empty_folder_gives_empty_text", {}, ""},
};

TEST(InstalledProducts, pipeline_lists_update_ids_in_order) {
    SKIP_WITHOUT_NAMESPACES();
    for (const values_case& row : values_cases) {
        SCOPED_TRACE(row.name);
        products_seen seen = products_on({row.files, plain_home, std::nullopt});
        if (!seen.failure.empty()) {
            ADD_FAILURE() << seen.failure;
            continue;
        }
        EXPECT_EQ(seen.result, row.expected);
        EXPECT_EQ(commands_run(seen), 1u);
        EXPECT_EQ(seen.log.size(), 2u);
    }
}

// A zero byte anywhere in a file, or under a UTF-8 locale a matching line
// that is not valid UTF-8, would otherwise make grep report "binary file
// matches" in place of the file's values.
struct bytes_case {
    const char* name;
    const char* locale;
    database_files files;
    std::string expected;
};

const bytes_case bytes_cases[] = {
    {"zero_byte_on_another_line_under_c", "C", {{"p", "UpdateID=A\nSize=\0\0\nUpdateID=B\n"s}}, "A;B;"},
    {"zero_byte_on_another_line_under_utf8",
     "C.UTF-8",
     {{"p", "UpdateID=A\nSize=\0\0\nUpdateID=B\n"s}},
     "A;B;"},
    {"latin1_byte_in_the_value_under_c", "C", {{"p", "UpdateID=Caf\xE9\n"}}, "Caf\xE9;"},
    {"latin1_byte_in_the_value_under_utf8", "C.UTF-8", {{"p", "UpdateID=Caf\xE9\n"}}, "Caf\xE9;"},
    {"text_file_beside_a_binary_one_under_utf8",
     "C.UTF-8",
     {{"a", "UpdateID=A\n\0"s}, {"b", "UpdateID=B\n"}},
     "A;B;"},
};

TEST(InstalledProducts, every_update_id_line_is_found_whatever_the_bytes_and_the_locale) {
    SKIP_WITHOUT_NAMESPACES();
    for (const bytes_case& row : bytes_cases) {
        SCOPED_TRACE(row.name);
        products_seen seen = products_on({row.files, plain_home, std::nullopt}, row.locale);
        if (!seen.failure.empty()) {
            ADD_FAILURE() << seen.failure;
            continue;
        }
        EXPECT_EQ(seen.result, row.expected);
    }
}

enum class logged { nothing, home_error, command_and_result };

// Which folders exist and where HOME points.
struct folders_case {
    const char* name;
    machine_setup setup;
    std::vector<std::string> asked;  // the folders given to file_exists, in order
    logged log;
    const char* expected;
};

const database_files system_s = {{"p", "UpdateID=S\n"}};
const database_files user_u = {{"p", "UpdateID=U\n"}};
const std::string user_folder = plain_home + "/zarvo/kmx/db";

const folders_case folders_cases[] = {
    {"both_folders_system_first",
     {system_s, plain_home, user_u},
     {system_folder, user_folder},
     logged::command_and_result,
     "S;U;"},
    {"equal_values_at_the_folder_seam_kept_once",
     {system_s, plain_home, database_files{{"p", "UpdateID=S\n"}}},
     {system_folder, user_folder},
     logged::command_and_result,
     "S;"},
    {"only_system_folder",
     {system_s, plain_home, std::nullopt},
     {system_folder, user_folder},
     logged::command_and_result,
     "S;"},
    {"only_user_folder",
     {std::nullopt, plain_home, user_u},
     {system_folder, user_folder},
     logged::command_and_result,
     "U;"},
    {"empty_system_folder_still_reads_user_folder",
     {database_files{}, plain_home, user_u},
     {system_folder, user_folder},
     logged::command_and_result,
     "U;"},
    {"neither_folder_runs_nothing",
     {std::nullopt, plain_home, std::nullopt},
     {system_folder, user_folder},
     logged::nothing,
     ""},
    {"home_unset_examines_no_folder", {system_s, std::nullopt, std::nullopt}, {}, logged::home_error, ""},
    {"empty_home_asks_for_the_root_database",
     {std::nullopt, std::string(), std::nullopt},
     {system_folder, "/zarvo/kmx/db"},
     logged::nothing,
     ""},
    {"home_at_opt_searches_the_system_folder_twice",
     {database_files{{"p", "UpdateID=A\nUpdateID=B\n"}}, std::string("/opt"), std::nullopt},
     {system_folder, system_folder},
     logged::command_and_result,
     "A;B;A;B;"},
    // A relative HOME that looks like an option must still name a folder.
    {"relative_home_starting_with_a_dash",
     {std::nullopt, std::string("-home"), user_u},
     {system_folder, "-home/zarvo/kmx/db"},
     logged::command_and_result,
     "U;"},
};

TEST(InstalledProducts, searches_the_folders_that_exist) {
    SKIP_WITHOUT_NAMESPACES();
    for (const folders_case& row : folders_cases) {
        SCOPED_TRACE(row.name);
        products_seen seen = products_on(row.setup);
        if (!seen.failure.empty()) {
            ADD_FAILURE() << seen.failure;
            continue;
        }
        EXPECT_EQ(seen.result, row.expected);
        EXPECT_EQ(folder_checks(seen), folder_checks(row.asked));
        switch (row.log) {
            case logged::nothing:
                EXPECT_EQ(commands_run(seen), 0u);
                EXPECT_TRUE(seen.log.empty());
                break;
            case logged::home_error:
                EXPECT_EQ(commands_run(seen), 0u);
                EXPECT_EQ(seen.log, std::vector<std::string>{
                                        "error: GetInstalledZarvoProducts: HOME variable is not defined"});
                break;
            case logged::command_and_result:
                EXPECT_EQ(commands_run(seen), 1u);
                EXPECT_EQ(seen.log.size(), 2u);
                break;
        }
    }
}

// The whole command line, written out here rather than built with the
// quoting helper, so that a quoting fault cannot hide in both places.
TEST(InstalledProducts, quotes_a_hostile_home_into_one_argument_and_logs_both_lines) {
    SKIP_WITHOUT_NAMESPACES();
    const std::string home = "/tmp/home dir/it's $HOME `x`";
    products_seen seen = products_on({system_s, home, user_u});
    ASSERT_EQ(seen.failure, "");

    // The pipeline is one quoted word for the shell that timeout starts, so
    // each single quote of its own is written as quote, backslash, quote,
    // quote.
    const std::string command =
        "timeout -k 2 10 sh -c '{ for f in '\\''/opt/zarvo/kmx/db'\\''/* "
        "'\\''/tmp/home dir/it'\\''\\'\\'''\\''s $HOME `x`/zarvo/kmx/db'\\''/*; do "
        "if [ -f \"$f\" ]; then head -c 16777216 -- \"$f\" | grep -a -- \"UpdateID\"; fi; done"
        " | cut -s -d \"=\" -f2 | uniq | head -c 1048576 | tr '\\''\n'\\'' '\\'';'\\''; } 2>/dev/null'"
        " 2>/dev/null; s=$?; [ $s -eq 0 ] || printf '\\n%d' $s";
    EXPECT_EQ(seen.result, "S;U;");
    EXPECT_EQ(seen.calls, (std::vector<std::string>{
                              "file_exists(/opt/zarvo/kmx/db,false)",
                              "file_exists(" + home + "/zarvo/kmx/db,false)",
                              "get_command_output(" + command + ",true)",
                          }));
    EXPECT_EQ(seen.log, (std::vector<std::string>{
                            "GetInstalledZarvoProducts: Get installed product cmd: " + command + "\n",
                            "GetInstalledZarvoProducts: Get installed product result: S;U;",
                        }));
}

// A named pipe in a database folder would have grep wait for a writer that
// never comes, and the installation with it.
TEST(InstalledProducts, a_named_pipe_in_a_database_folder_is_skipped_not_waited_on) {
    SKIP_WITHOUT_NAMESPACES();
    isolated_result run = run_isolated(CLONE_NEWNS, [] {
        alarm(60);  // a hang ends the child, and the test fails instead of hanging
        mount_tmpfs("/opt");
        make_database(system_folder, {{"p", "UpdateID=P\n"}});
        if (mkfifo((system_folder + "/pipe").c_str(), 0644) != 0)
            throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        setenv("HOME", "/nonexistent", 1);
        reset_host_double();
        return GetInstalledZarvoProducts();
    });
    ASSERT_TRUE(run.ok) << run.output;
    EXPECT_EQ(run.output, "P;");
}

// A file that turns into a FIFO between the "-f" test and head's open has
// head wait for a writer that never comes; a head that opens a FIFO shows
// that wait on every run. The whole search ends at its bound, with no
// products and the reason in the log, and leaves no process behind.
TEST(InstalledProducts, a_search_held_by_a_fifo_ends_at_its_bound_and_leaves_no_process) {
    SKIP_WITHOUT_NAMESPACES();
    isolated_result run = run_isolated(CLONE_NEWNS, [] {
        alarm(60);  // a hang ends the child, and the test fails instead of hanging
        mount_tmpfs("/opt");
        mount_tmpfs("/tmp");
        make_database(system_folder, {{"p", "UpdateID=P\n"}});
        // The name carries this run's process number: pgrep looks at the
        // whole machine, where another run of this test may be waiting too.
        const std::string fifo = "/tmp/never-written-" + std::to_string(getpid());
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error(std::string("mkfifo: ") + std::strerror(errno));
        sh("mkdir /tmp/bin && printf '#!/bin/sh\\nexec cat " + fifo +
           "\\n' > /tmp/bin/head && "
           "chmod +x /tmp/bin/head");
        setenv("PATH", ("/tmp/bin:" + std::string(std::getenv("PATH"))).c_str(), 1);
        setenv("HOME", "/nonexistent", 1);
        reset_host_double();
        const auto start = std::chrono::steady_clock::now();
        const std::string result = GetInstalledZarvoProducts();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // pgrep exits 1 when it finds nothing; the brackets keep it from
        // finding the shell that runs it.
        const std::string pattern = "/tmp/never-writte[n]-" + std::to_string(getpid());
        const int left = std::system(("pgrep -f '" + pattern + "' > /dev/null").c_str());
        const std::vector<std::uint8_t> packed = nlohmann::json::to_msgpack(
            {{"result", result}, {"seconds", took.count()}, {"left", left}, {"log", log_texts()}});
        return std::string(packed.begin(), packed.end());
    });
    ASSERT_TRUE(run.ok) << run.output;
    const nlohmann::json seen = nlohmann::json::from_msgpack(run.output);
    EXPECT_EQ(seen["result"], "");
    EXPECT_GE(seen["seconds"].get<double>(), 9.0);
    EXPECT_LT(seen["seconds"].get<double>(), 20.0);
    EXPECT_NE(seen["left"].get<int>(), 0) << "a process of the search is still running";
    const std::vector<std::string> log = seen["log"];
    ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
    EXPECT_EQ(
        log[1],
        "GetInstalledZarvoProducts: the product search did not end within 10 s, no products are listed");
    EXPECT_EQ(log[2], "GetInstalledZarvoProducts: Get installed product result: ");
}

// What the pipeline reads is bounded: no file past its first 16 MiB, and no
// more than 1 MiB of list, so neither a sparse file of gigabytes without a
// line feed nor a flood of values costs the installation its memory or its
// time, while an ordinary database beside them is still read whole.
struct bounded_run {
    std::string result;
    long children_peak_kib = 0;
    double seconds = 0;
    std::string errors;  // what the pipeline wrote to the installer's error output
};

bounded_run products_with_bounds(const std::function<void()>& arrange) {
    isolated_result run = run_isolated(CLONE_NEWNS, [&arrange] {
        alarm(120);
        mount_tmpfs("/opt");
        mount_tmpfs("/tmp");
        arrange();
        setenv("HOME", "/nonexistent", 1);
        reset_host_double();
        const int errors = open("/tmp/errors", O_RDWR | O_CREAT | O_TRUNC, 0600);
        const int saved_errors = dup(2);
        if (errors < 0 || saved_errors < 0 || dup2(errors, 2) < 0)
            throw std::runtime_error("cannot catch errors");
        const auto start = std::chrono::steady_clock::now();
        const std::string result = GetInstalledZarvoProducts();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        dup2(saved_errors, 2);
        rusage children;
        getrusage(RUSAGE_CHILDREN, &children);
        std::ifstream written("/tmp/errors");
        const std::string error_text((std::istreambuf_iterator<char>(written)),
                                     std::istreambuf_iterator<char>());
        const std::vector<std::uint8_t> packed = nlohmann::json::to_msgpack({{"result", result},
                                                                             {"peak", children.ru_maxrss},
                                                                             {"seconds", took.count()},
                                                                             {"errors", error_text}});
        return std::string(packed.begin(), packed.end());
    });
    if (!run.ok) throw std::runtime_error(run.output);
    const nlohmann::json seen = nlohmann::json::from_msgpack(run.output);
    return {seen["result"], seen["peak"], seen["seconds"], seen["errors"]};
}

TEST(InstalledProducts, a_huge_sparse_file_beside_a_database_costs_little_and_hides_nothing) {
    SKIP_WITHOUT_NAMESPACES();
    const bounded_run seen = products_with_bounds([] {
        make_database(system_folder, {{"a", "UpdateID=A\nUpdateID=B\n"}, {"z", "UpdateID=Z\n"}});
        // Sparse: no blocks, whatever the size; truncate also makes it from a 32-bit test.
        sh("truncate -s 4G " + system_folder + "/m");
        std::filesystem::create_directories(system_folder + "/sub");
    });
    EXPECT_EQ(seen.result, "A;B;Z;");
    EXPECT_EQ(seen.errors, "");
    // Generous bounds: grep held the 4 GiB line whole, in 8 GB and 23 s.
    EXPECT_LT(seen.children_peak_kib, 256 * 1024);
    EXPECT_LT(seen.seconds, 30.0);
}

TEST(InstalledProducts, reads_no_file_past_16_mib_and_keeps_at_most_1_mib_of_list) {
    SKIP_WITHOUT_NAMESPACES();
    const std::string filler = std::string(16 * 1024 * 1024, 'x') + "\n";
    const bounded_run late = products_with_bounds([&] {
        make_database(system_folder, {{"p", "UpdateID=EARLY\n" + filler + "UpdateID=LATE\n"}});
    });
    EXPECT_EQ(late.result, "EARLY;");

    std::string many;
    for (int i = 0; i < 40000; ++i)
        many += "UpdateID=" + std::to_string(100000 + i) + std::string(40, 'v') + "\n";
    const bounded_run flood = products_with_bounds([&] { make_database(system_folder, {{"p", many}}); });
    EXPECT_EQ(flood.result.size(), 1024u * 1024u);
    EXPECT_EQ(flood.result.rfind("100000" + std::string(40, 'v') + ";100001", 0), 0u);
}

}  // namespace
