// The count model: which times count and in which bin, and which texts are days.
#include <gtest/gtest.h>

#include "collector/counts/report_filters.h"
#include "collector/counts/time_buckets.h"

using namespace userstat_collector;

namespace {

// Claim: Only a plain decimal number of seconds is a time ("NA", "1e3", " 5"
// and "5s" are missing), and each time falls in the bin whose edges hold it.
TEST(TimeBuckets, numbers_only) {
    EXPECT_EQ(time_seconds("2.5"), 2.5);
    EXPECT_EQ(time_bucket(0), 0u);
    EXPECT_EQ(time_bucket(1), 1u);
    EXPECT_EQ(time_bucket(183), 15u);  // 180 <= 183 < 240
    EXPECT_EQ(time_bucket(2.5), 2u);
    EXPECT_EQ(time_bucket(99999999), time_bucket_lows.size() - 1);
    for (const char* missing : {"NA", "", "-5", "1e3", " 5", "5s", "1.2.3", "."})
        EXPECT_FALSE(time_seconds(missing)) << missing;
}

TEST(ReportFilters, days_are_real_days) {
    for (const char* day : {"2027-01-01", "2028-02-29", "1999-12-31"}) EXPECT_TRUE(is_day(day)) << day;
    for (const char* day : {"2027-02-29", "2027-13-01", "2027-1-01", "20270101", "2027-01-01x", ""})
        EXPECT_FALSE(is_day(day)) << day;
}

}  // namespace
