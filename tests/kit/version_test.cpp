// The version macros of userstat/host.h against the version the packages are
// built with, from packaging/changelog, and the project's.
#include <gtest/gtest.h>

#include <string>

#include "userstat/host.h"

TEST(KitVersion, the_header_names_the_packages_version) {
    EXPECT_STREQ(USERSTAT_VERSION, PACKAGE_VERSION);
    EXPECT_STREQ(USERSTAT_VERSION, PROJECT_VERSION);
    EXPECT_EQ(std::to_string(USERSTAT_VERSION_MAJOR) + "." + std::to_string(USERSTAT_VERSION_MINOR) + "." +
                  std::to_string(USERSTAT_VERSION_PATCH),
              USERSTAT_VERSION);
}
