// The filters of the data request: which are taken, which refused.
#include "collector/dashboard/summary_query.h"

#include <gtest/gtest.h>

namespace userstat_collector {
namespace {

using params = std::multimap<std::string, std::string>;

// An absent filter and an empty one look alike to the caller: each leaves its optional unset.
// Values come back as given, so the markup in the product is not escaped here.
TEST(SummaryQuery, takes_each_filter_and_ignores_empty_ones) {
    outcome<report_filters> filters = filters_from_query(
        {{"since", "2026-12-01"}, {"until", "2026-12-31"}, {"product", "<b>x</b>"}, {"version", "2.1"}});
    ASSERT_TRUE(filters) << filters.error;
    EXPECT_EQ(filters.value->since, "2026-12-01");
    EXPECT_EQ(filters.value->until, "2026-12-31");
    EXPECT_EQ(filters.value->product, "<b>x</b>");
    EXPECT_EQ(filters.value->version, "2.1");

    // since and product are empty, until and version absent, and all four come out unset. An
    // unknown name such as other does not make the query fail.
    filters = filters_from_query({{"since", ""}, {"product", ""}, {"other", "x"}});
    ASSERT_TRUE(filters) << filters.error;
    EXPECT_FALSE(filters.value->since);
    EXPECT_FALSE(filters.value->until);
    EXPECT_FALSE(filters.value->product);
    EXPECT_FALSE(filters.value->version);
}

TEST(SummaryQuery, refuses_what_is_not_a_date_or_a_period_and_repeated_filters) {
    struct row {
        const char* name;
        // A multimap, so that the row with a repeated product hands over both values.
        params query;
        bool taken;
    };
    // The leap rows follow the Gregorian rule: 2000 divides by 400 and has a 29 February, 1900
    // divides by 100 but not by 400 and has none.
    const row rows[] = {
        {"leap day", {{"since", "2028-02-29"}}, true},
        {"leap day of a century that is one", {{"until", "2000-02-29"}}, true},
        {"no leap day", {{"since", "2026-02-29"}}, false},
        {"century without leap day", {{"since", "1900-02-29"}}, false},
        {"31 April", {{"until", "2026-04-31"}}, false},
        {"month 13", {{"since", "2026-13-01"}}, false},
        {"day 0", {{"since", "2026-12-00"}}, false},
        {"no zero padding", {{"since", "2026-1-01"}}, false},
        {"a time too", {{"since", "2026-12-01T00:00"}}, false},
        {"signs", {{"since", "+026-12-01"}}, false},
        {"SQL", {{"until", "2026-12-01' OR 1=1"}}, false},
        {"repeated product", {{"product", "a"}, {"product", "b"}}, false},
        {"by week", {{"by", "week"}}, true},
        {"by a unit it has not", {{"by", "year"}}, false},
        {"by in capitals", {{"by", "Month"}}, false},
    };
    for (const row& r : rows) {
        outcome<report_filters> filters = filters_from_query(r.query);
        // A refusal must show both ways, as no value and as a reason.
        EXPECT_EQ(filters.value.has_value(), r.taken) << r.name;
        EXPECT_EQ(filters.error.empty(), r.taken) << r.name;
    }
}

}  // namespace
}  // namespace userstat_collector
