// The copy command into a store that already holds documents: refused, or,
// when told --merge, each post of the source added to the destination.
#include <gtest/gtest.h>

#include "collector/document/prepared_document.h"
#include "collector/report/summary.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"

using namespace userstat_collector;

namespace {

void receive(const std::string& where, const std::vector<std::string>& bodies) {
    auto db = store_value(open_database(where));
    for (const std::string& body : bodies) {
        prepared_document d = prepare_document(body, 1798761600, shipped_layout());
        store_value(write_group(*db, {&d}));
    }
}

std::string posts_of(const std::string& where, const std::string& body) {
    auto rows = store_value(open_database(where))
                    ->query("SELECT posts FROM documents WHERE id = $1", {blob{sha256_of(body)}});
    return rows.empty() ? "none" : rows[0][0].value_or("NULL");
}

class Copy : public ::testing::TestWithParam<std::string> {};

// Claim: A copy never adds to a store that holds documents unless told to merge.
TEST_P(Copy, refuses_a_destination_with_documents_unless_told_to_merge) {
    const std::string from = new_store(GetParam()), to = new_store(GetParam());
    if (from.empty() || to.empty()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
    installation b_run, c_run;
    b_run.values["machine_code"] = "BBBB";
    c_run.values["machine_code"] = "CCCC";
    const std::string a = document_of({}), b = document_of(b_run), c = document_of(c_run);
    receive(from, {a, a, b});  // a posted twice
    receive(to, {a, c});
    const std::string copy = collector_program() + " copy --from '" + from + "' --to '" + to + "'";

    int status = -1;
    std::string out = output_of(copy, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the destination already holds documents"), std::string::npos) << out;
    EXPECT_NE(out.find("--merge"), std::string::npos) << out;
    nlohmann::json untouched = store_value(summary_of_store(to, {}));
    EXPECT_EQ(untouched["documents"], 2);
    EXPECT_EQ(untouched["duplicates"], 0);

    out = output_of(copy + " --merge", status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "copied 2 documents\n");
    nlohmann::json merged = store_value(summary_of_store(to, {}));
    // a was there: it keeps its row and counts, and gains the source's two
    // posts as repeats; b is new with its one post; c is untouched.
    EXPECT_EQ(merged["documents"], 3);
    EXPECT_EQ(merged["duplicates"], 2);
    EXPECT_EQ(posts_of(to, a), "3");
    EXPECT_EQ(posts_of(to, b), "1");
    EXPECT_EQ(posts_of(to, c), "1");
    EXPECT_EQ(merged["machines"]["distinct"], 3);

    // Into an empty store no --merge is needed.
    const std::string empty = new_store(GetParam());
    out = output_of(collector_program() + " copy --from '" + from + "' --to '" + empty + "'", status);
    EXPECT_EQ(status, 0) << out;
    // The copy is counted when it ends, its source (written here without
    // the follower) not: the reports agree but for that.
    nlohmann::json copied = store_value(summary_of_store(empty, {})),
                   source = store_value(summary_of_store(from, {}));
    EXPECT_EQ(copied["uncounted"], 0);
    copied.erase("uncounted");
    source.erase("uncounted");
    EXPECT_EQ(copied, source);
}

INSTANTIATE_TEST_SUITE_P(Engines, Copy, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
