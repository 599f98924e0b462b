// The writer keeps its SQLite connection open for as long as the collector
// runs, so the WAL is copied back into the database file only by the
// checkpointer. If it copies nothing, the WAL grows until the disk is full.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "collector/document/prepared_document.h"
#include "collector/store/write_group.h"
#include "tests/collector/collector_fixtures.h"

using namespace userstat_collector;

namespace {

// The documents that the database file holds without its WAL: what a
// checkpoint has copied back. -1 while the copy cannot be read, which a copy
// taken in the middle of a checkpoint may be.
long documents_in_file_alone(const std::string& path, const std::string& copy) {
    std::filesystem::remove(copy + "-wal");
    std::filesystem::remove(copy + "-shm");
    std::error_code failed;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, failed);
    if (failed) return -1;
    sqlite3* db = nullptr;
    long count = -1;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM documents", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

long size_of(const std::string& path) {
    std::error_code missing;
    auto size = std::filesystem::file_size(path, missing);
    return missing ? -1 : static_cast<long>(size);
}

TEST(SqliteCheckpoint, copies_the_wal_back_and_lets_the_writer_reuse_it) {
    const std::string path = scratch_path("checkpointed.sqlite");
    const std::string copy = scratch_path("file-alone.sqlite");
    std::unique_ptr<database> db = store_value(open_database(path));
    db->checkpoint_apart();

    long stored = 0, first_wal = -1;
    for (int round = 0; round < 6; ++round) {
        std::vector<prepared_document> documents;
        for (int n = 0; n < 100; ++n) {
            installation run;
            run.values["units_retcodes"] = "run:" + std::to_string(round) + "-" + std::to_string(n);
            documents.push_back(prepare_document(document_of(run), 1798761600, shipped_layout()));
        }
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        ASSERT_EQ(store_value(write_group(*db, group)).new_documents, 100u);
        stored += 100;

        // Generous: the checkpointer copies within a few tens of
        // milliseconds of a commit on an idle machine.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        long copied = -1;
        while ((copied = documents_in_file_alone(path, copy)) != stored &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(copied, stored) << "round " << round << ": the database file lacks what the WAL holds";

        // Once everything is copied, the next commit writes the WAL from its
        // beginning again instead of appending: its size stays that of one
        // round's frames.
        if (round == 0) first_wal = size_of(path + "-wal");
    }
    EXPECT_GT(first_wal, 0);
    // A WAL never written from its beginning again holds all six rounds;
    // one reused stays near the largest round's size, which grows a little
    // with the tables' indexes, and a slow machine may let one round append
    // to the last before the checkpoint resets it.
    EXPECT_LT(size_of(path + "-wal"), 4 * first_wal);
}

}  // namespace
