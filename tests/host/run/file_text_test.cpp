// Reading whole files: the exact bytes of a regular file, and for anything
// else no content and a reason, without waiting on a pipe.
#include "host/run/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using userstat_host::read_regular_file;

// Gives each test a new folder under /tmp and deletes it with all its content afterwards. The
// tests create files, a pipe or a link in it, pass the path to `read_regular_file` and check both
// halves of the result: `value` holds the content, or is empty when `error` holds the reason.
class FileText : public ::testing::Test {
  protected:
    void SetUp() override {
        // `mkdtemp` overwrites the X's in place, so this must be a writable array, not a pointer
        // to a literal.
        char pattern[] = "/tmp/userstat-file-text.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;
};

TEST_F(FileText, a_regular_file_reads_as_its_exact_bytes) {
    // The length 6 keeps the bytes after the embedded zero, where the string would otherwise end.
    const std::string bytes = std::string("a\0b\r\n\xff", 6) + std::string(200000, 'z');
    const std::string path = folder + "/f";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
    const auto content = read_regular_file(path);
    ASSERT_TRUE(content.value.has_value()) << content.error;
    EXPECT_TRUE(*content.value == bytes);
    EXPECT_EQ(content.error, "");
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    // An empty file still has a value, the empty string, unlike a path that cannot be read.
    EXPECT_EQ(read_regular_file(path).value, std::string());
}

TEST_F(FileText, anything_else_has_no_content_and_says_why) {
    struct row {
        const char* name;
        std::function<std::string(const std::string&)> make;  // the path to read
        std::string why;
    };
    const row cases[] = {
        {"missing", [](const std::string& f) { return f + "/none"; }, "No such file or directory"},
        {"folder", [](const std::string& f) { return f; }, "it is a folder, not a regular file"},
        {"named pipe no one writes",
         [](const std::string& f) {
             const std::string path = f + "/pipe";
             // `ASSERT_*` cannot be used in a lambda that returns a value, so a failed setup
             // throws, which gtest reports as a failure.
             if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
             return path;
         },
         "it is a named pipe, not a regular file"},
        {"device", [](const std::string&) { return std::string("/dev/zero"); },
         "it is a device, not a regular file"},
        {"symbolic link to a folder",
         [](const std::string& f) {
             // The link is followed, so the reason speaks of a folder. It points back at its own
             // parent, but `remove_all` deletes links without following them.
             std::filesystem::create_directory_symlink(f, f + "/link");
             return f + "/link";
         },
         "it is a folder, not a regular file"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        // `make` runs only now, once the folder exists. A plain blocking open of the pipe would
        // hang here, as no one opens it for writing.
        const auto content = read_regular_file(c.make(folder));
        EXPECT_FALSE(content.value.has_value());
        EXPECT_EQ(content.error, c.why);
    }
}

}  // namespace
