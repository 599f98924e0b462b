// The store's entries answer each failure with its kind, which decides what
// the collector does: unavailable where the same work may succeed later (it
// answers 503, waits for the store at start and opens it again), refused
// where it would fail again (a 500 for that document alone, a start that
// stops with its reason).
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "collector/copy_store.h"
#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/database.h"
#include "collector/store/write_group.h"
#include "template_layout/shipped_layout.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

// Port 1: nothing listens there in the tests' network.
const std::string postgresql_down = "postgresql://postgres@127.0.0.1:1/stats";

struct answer_seen {
    bool failed = false;
    store_fault kind = store_fault::refused;
    std::string why;
};

template <class T>
answer_seen seen(const store_outcome<T>& answer) {
    return {!answer, answer.kind, answer.error};
}

prepared_document a_document(const std::string& code) {
    installation run;
    run.values["machine_code"] = code;
    return prepare_document(document_of(run), 1798761600, shipped_layout());
}

// A store holding one document.
std::string store_with_a_document() {
    const std::string where = new_store("sqlite");
    auto db = store_value(open_database(where));
    const prepared_document d = a_document("AAAA");
    store_value(write_group(*db, {&d}));
    return where;
}

TEST(StoreOutcome, each_entry_answers_a_failure_with_the_kind_that_decides_the_answer) {
    const std::string newer = store_with_a_document();
    store_value(open_database(newer))->execute("UPDATE schema_version SET version = 99");
    const std::string full = store_with_a_document(), empty = new_store("sqlite");
    store_value(open_database(empty));
    const std::string never_made = scratch_path("never-made.sqlite");

    const struct {
        const char* what;
        std::function<answer_seen()> run;
        store_fault kind;
        std::string says;
    } cases[] = {
        {"a PostgreSQL that nothing listens for", [] { return seen(open_database(postgresql_down)); },
         store_fault::unavailable, "cannot connect to PostgreSQL"},
        {"an SQLite file in a folder that is not there",
         [] { return seen(open_database("/nonexistent-folder/stats.sqlite")); }, store_fault::unavailable,
         "cannot open /nonexistent-folder/stats.sqlite"},
        {"no file where the store must exist",
         [&] { return seen(open_database(never_made, store_open::existing)); }, store_fault::refused,
         never_made},
        {"a store of a newer collector, to write", [&] { return seen(open_database(newer)); },
         store_fault::refused, "written by a newer collector"},
        {"a store of a newer collector, to report on", [&] { return seen(summary_of_store(newer, {})); },
         store_fault::refused, "written by a newer collector (schema version 99)"},
        {"a copy into a store that holds documents",
         [&] { return seen(copy_store(empty, full, shipped_layout())); }, store_fault::refused,
         "the destination already holds documents"},
        {"a copy from a PostgreSQL that nothing listens for",
         [&] { return seen(copy_store(postgresql_down, empty, shipped_layout())); }, store_fault::unavailable,
         "cannot connect to PostgreSQL"},
    };
    for (const auto& c : cases) {
        const answer_seen answer = c.run();
        EXPECT_TRUE(answer.failed) << c.what;
        EXPECT_EQ(answer.kind, c.kind) << c.what << ": " << answer.why;
        EXPECT_NE(answer.why.find(c.says), std::string::npos) << c.what << ": " << answer.why;
    }
}

// A file deleted under the writer: its commits went into no store anyone
// opens again, so the group, each document of it written alone, and the
// sync of what was committed before are all unavailable, and the collector
// opens the path again instead of answering 200.
TEST(StoreOutcome, a_file_deleted_under_the_writer_is_unavailable_to_every_entry) {
    const std::string where = new_store("sqlite");
    writer_store writer = store_value(open_writer_store(where));
    ASSERT_TRUE(writer.sync);
    const prepared_document before = a_document("BBBB");
    store_value(write_group(*writer.db, {&before}));
    ASSERT_EQ(unlink(where.c_str()), 0);

    const std::vector<prepared_document> documents = {a_document("CCCC"), a_document("DDDD")};
    const std::vector<const prepared_document*> group = {&documents[0], &documents[1]};
    const store_outcome<group_result> written = write_group(*writer.db, group);
    EXPECT_TRUE(written.unavailable()) << written.error;
    EXPECT_NE(written.error.find("was deleted or replaced while open"), std::string::npos) << written.error;
    const std::vector<store_outcome<group_result>> each = write_each(*writer.db, group);
    ASSERT_EQ(each.size(), group.size());
    for (const auto& one : each) EXPECT_TRUE(one.unavailable()) << one.error;
    const store_outcome<void> synced = writer.sync->sync();
    EXPECT_TRUE(synced.unavailable()) << synced.error;
}

}  // namespace
