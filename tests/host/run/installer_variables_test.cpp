// The installer variables of a run and of a template check: the files in
// order over what comes first, the edits last, and one wording for a file
// that cannot be used.
#include "host/run/installer_variables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using userstat_host::installer_variables;
using userstat_host::variable_edit;
using userstat_host::variable_map;

// Writes small vars files into a folder of its own and passes their paths to
// `installer_variables`, along with a list of edits and a starting map. The result is either the
// merged map or an error text. `TearDown` removes the folder after each test, so files from one
// test cannot reach another.
class InstallerVariables : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/userstat-installer-variables.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Returns the full path, ready for the file list; the stream is closed by then, so the text is
    // on disk.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string folder;
};

TEST_F(InstallerVariables, later_files_win_and_the_edits_come_last) {
    const std::string one = file("one.vars", "A=from one\nB=from one\nC=from one\n");
    // `D` without an equals sign is accepted and yields an empty value.
    const std::string two = file("two.vars", "B=from two\nD\n");
    // A true first field removes the name, false sets it. Edits apply in list order: `A` is
    // removed, then set to "again"; the other way round it would be missing. Removing `E` shows
    // that edits also reach the starting map.
    const std::vector<variable_edit> edits = {
        {false, "C", "edited"}, {true, "A", ""}, {false, "A", "again"}, {true, "E", ""}};
    // `B` passes through three layers: "first" from the map, "from one", then "from two", which
    // stays because no edit names it.
    const auto variables = installer_variables({one, two}, edits, {{"E", "first"}, {"B", "first"}});
    ASSERT_TRUE(variables.value.has_value()) << variables.error;
    EXPECT_EQ(*variables.value,
              (variable_map{{"A", "again"}, {"B", "from two"}, {"C", "edited"}, {"D", ""}}));
    EXPECT_EQ(variables.error, "");
}

TEST_F(InstallerVariables, the_first_file_that_cannot_be_used_fails_the_whole_set) {
    const std::string good = file("good.vars", "A=1\n");
    // The second line starts with a digit, which no variable name may do, hence the `:2` after the
    // path in the expected error.
    const std::string bad_line = file("bad.vars", "A=1\n2B=x\n");
    struct row {
        const char* name;
        std::vector<std::string> files;
        std::string error;
    };
    // In the first row the missing file comes before the malformed one, so its error is the one
    // reported.
    const row cases[] = {
        {"missing",
         {good, folder + "/none.vars", bad_line},
         "cannot read the vars file " + folder + "/none.vars: No such file or directory"},
        {"a folder",
         {folder},
         "cannot read the vars file " + folder + ": it is a folder, not a regular file"},
        {"a line that cannot be read",
         {good, bad_line},
         bad_line + ":2: expected a variable name (a letter or _, then letters, digits or _)"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const auto variables = installer_variables(c.files, {{false, "Z", "edit"}}, {{"Y", "first"}});
        // Neither the good file's values, the edit nor the starting map come back once a file
        // fails.
        EXPECT_FALSE(variables.value.has_value());
        EXPECT_EQ(variables.error, c.error);
    }
}

}  // namespace
