// The request memory budget: shares wait for room and are given back once.
#include <gtest/gtest.h>

#include <thread>

#include "collector/ingest/request_memory.h"

using namespace userstat_collector;

namespace {

TEST(MemoryBudget, shares_wait_for_room_and_are_given_back_once) {
    using std::chrono::milliseconds;
    auto soon = [] { return std::chrono::steady_clock::now() + milliseconds(50); };
    memory_budget budget(100);
    memory_budget::ticket first = budget.acquire(60, soon());
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.acquire(60, soon()));  // no room until the deadline
    {
        memory_budget::ticket moved = std::move(first);
        EXPECT_EQ(budget.in_use(), 60u);
    }
    EXPECT_EQ(budget.in_use(), 0u);  // given back by the ticket it moved to, once
    // A share larger than the budget waits for all of it, and takes all of it.
    memory_budget::ticket small = budget.acquire(10, soon());
    std::thread release([&] {
        std::this_thread::sleep_for(milliseconds(20));
        small = memory_budget::ticket();
    });
    memory_budget::ticket whole = budget.acquire(1000, std::chrono::steady_clock::now() + milliseconds(5000));
    release.join();
    ASSERT_TRUE(whole);
    EXPECT_EQ(budget.in_use(), 100u);
    EXPECT_EQ(expected_body_bytes("1234", 4096), 1234u);
    for (const char* length : {"", "+5", "99999999999999999999", "12x"})
        EXPECT_EQ(expected_body_bytes(length, 4096), 4096u) << length;
    EXPECT_EQ(expected_body_bytes("5000", 4096), 4096u);
}

}  // namespace
