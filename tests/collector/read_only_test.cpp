// Reading never writes: the report and the dashboard's summary read a store
// with SELECT alone, from a read-only folder or as a role granted nothing
// more, and report a store of an older collector instead of upgrading it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/postgres_database.h"
#include "collector/store/schema.h"
#include "collector/store/sqlite_database.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Root writes wherever it likes: the reader then runs as nobody.
std::string as_reader() {
    return geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
}

std::string report_command(const std::string& where) {
    return as_reader() + collector_program() + " report --format json --db '" + where + "'";
}

void receive(database& db, const std::vector<std::string>& bodies) {
    for (const std::string& body : bodies) {
        prepared_document d = prepare_document(body, 1798761600, shipped_layout());
        store_value(write_group(db, {&d}));
    }
}

std::vector<std::string> three_posts() {
    installation other;
    other.values["machine_code"] = "ZZZZ";
    return {document_of({}), document_of(other), document_of({})};
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Claim: The report reads a store without writing to it or beside it.
TEST(ReadOnly, an_sqlite_copy_on_a_read_only_folder_is_read_without_anything_made_beside_it) {
    char made[] = "/tmp/userstat-readonly-XXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string top = made, copy = top + "/copy", with_wal = top + "/with-wal";
    fs::create_directories(copy);
    fs::create_directories(with_wal);
    const std::string live = top + "/live.sqlite";
    {
        auto writer = store_value(open_database(live));
        receive(*writer, three_posts());
        // Beside a live writer the -shm file is there, and a reader takes
        // the WAL's commits through it.
        ASSERT_TRUE(fs::exists(live + "-shm"));
        ASSERT_GT(fs::file_size(live + "-wal"), 0u);
        EXPECT_EQ(store_value(summary_of_store(live, {}))["documents"], 2);
        // A copy taken with the writer's -wal file but without its -shm.
        fs::copy_file(live, with_wal + "/stats.sqlite");
        fs::copy_file(live + "-wal", with_wal + "/stats.sqlite-wal");
    }
    // The last connection to close folds the WAL in and removes both files;
    // the store stays in WAL mode, as its header says.
    fs::copy_file(live, copy + "/stats.sqlite");
    {
        std::ifstream header(copy + "/stats.sqlite", std::ios::binary);
        char bytes[20] = {};
        header.read(bytes, sizeof bytes);
        ASSERT_EQ(bytes[18], 2) << "not in WAL mode";
    }
    for (const std::string& folder : {copy, with_wal}) {
        for (const auto& entry : fs::directory_iterator(folder))
            fs::permissions(entry.path(), fs::perms(0644));
        fs::permissions(folder, fs::perms(0555));
    }
    fs::permissions(top, fs::perms(0755));

    struct read_case {
        const char* name;
        std::string folder;
        int status;
        std::string says;
    };
    const read_case cases[] = {
        {"a copy alone", copy, 0, "\"documents\":2,\"duplicates\":1"},
        {"a copy whose -wal holds commits", with_wal, 1, "its -wal file holds commits"},
    };
    for (const read_case& c : cases) {
        const std::vector<std::string> before = listing(c.folder);
        int status = -1;
        std::string out = output_of(report_command(c.folder + "/stats.sqlite"), status);
        EXPECT_EQ(status, c.status) << c.name << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
        EXPECT_EQ(listing(c.folder), before) << c.name;
    }
    for (const std::string& folder : {copy, with_wal}) fs::permissions(folder, fs::perms(0755));
    fs::remove_all(top);
}

class ReadOnlyStore : public ::testing::TestWithParam<std::string> {};

// Claim: The report reads a store without writing to it or beside it.
TEST_P(ReadOnlyStore, an_older_or_empty_store_is_reported_in_one_line_and_left_as_it_is) {
    struct store_case {
        const char* name;
        int version;  // 0: no tables at all
        std::string says;
    };
    const store_case cases[] = {
        {"an older store", 2,
         "was written by an older collector (schema version 2); start the collector once "
         "to upgrade it"},
        {"a store with no tables", 0,
         "holds no collector tables; start the collector on it once to make them"},
    };
    for (const store_case& c : cases) {
        const std::string where = new_store(GetParam());
        if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        auto raw = names_postgresql(where) ? open_postgresql(where) : open_sqlite(where);
        if (c.version > 0) store_value(prepare_schema(*raw, c.version));
        const std::string name = names_postgresql(where) ? "the PostgreSQL store" : where;

        store_outcome<std::unique_ptr<database>> opened = open_database(where, store_open::read_only);
        EXPECT_TRUE(store_refused(opened)) << c.name;
        EXPECT_EQ(opened.error, name + " " + c.says) << c.name;
        int status = -1;
        std::string out = output_of(collector_program() + " report --db '" + where + "'", status);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(out, "userstat-collector: " + name + " " + c.says + "\n") << c.name;
        // Nothing was upgraded or made.
        auto tables =
            raw->query(names_postgresql(where)
                           ? "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public'"
                           : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'");
        EXPECT_EQ(tables[0][0], c.version == 0 ? "0" : "4") << c.name;  // version 2 has four
        if (c.version > 0) {
            EXPECT_EQ(raw->query("SELECT version FROM schema_version")[0][0], std::to_string(c.version))
                << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyStore, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Claim: The report reads a store without writing to it or beside it.
TEST(ReadOnly, a_role_granted_only_select_runs_the_report_and_the_dashboard_summary) {
    const std::string where = new_store("postgresql");
    if (where.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    auto owner = store_value(open_database(where));
    receive(*owner, three_posts());
    const std::string database_name = where.substr(where.rfind('/') + 1);
    const std::string role = "reader_" + database_name;
    owner->execute("CREATE ROLE " + role + " LOGIN");
    owner->execute("GRANT CONNECT ON DATABASE " + database_name + " TO " + role);
    owner->execute("GRANT USAGE ON SCHEMA public TO " + role);
    owner->execute("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role);
    std::string as_role = where;
    as_role.replace(as_role.find("postgres@"), std::string("postgres@").size(), role + "@");

    // The role can read and nothing more.
    EXPECT_THROW(open_postgresql(as_role)->execute("CREATE TABLE scratch (a INTEGER)"), std::runtime_error);
    const json expected = summarise(*owner, {});
    EXPECT_EQ(expected["documents"], 2);
    EXPECT_EQ(store_value(summary_of_store(as_role, {})),
              expected);  // what the dashboard's /api/summary serves
    int status = -1;
    std::string out = output_of(collector_program() + " report --format json --db '" + as_role + "'", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(json::parse(out, nullptr, false), expected) << out;

    // And a reader's session refuses writes whatever its role may do.
    EXPECT_THROW(store_value(open_database(where, store_open::read_only))->execute("DELETE FROM documents"),
                 std::runtime_error);
    EXPECT_EQ(owner->query("SELECT COUNT(*) FROM documents")[0][0], "2");
}

}  // namespace
