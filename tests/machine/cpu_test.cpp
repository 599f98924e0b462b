// CPU description tests: the real "/proc/cpuinfo" path, with a fixture listing
// bind-mounted over it in a private mount namespace.
#include "machine/cpu.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

// Cuts __FILE__ after its directory, so the fixtures are found beside this source. A relative path
// given to the compiler makes the result depend on the working directory the test runs in.
std::string fixture(const std::string& name) {
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/fixtures/cpuinfo/" + name;
}

// The flags choose the kind of mount: MS_BIND lays an existing file over the target, and 0 mounts
// a new filesystem of the given type. Mount data is always null. A failure throws, so that no
// caller goes on to read the machine's real listing.
void mount_or_throw(const char* source, const char* target, const char* type, unsigned long flags) {
    if (mount(source, target, type, flags, nullptr) != 0)
        throw std::runtime_error(std::string("mount ") + target + ": " + std::strerror(errno));
}

// get_cpuinfo() as it runs with the file in place of the kernel's listing.
std::string record_with_file(const std::string& path) {
    // The mount and the call must share this lambda, in that order: the bind exists in the child's
    // namespace, and the record comes back to the parent as result.output.
    isolated_result result = run_isolated(CLONE_NEWNS, [&] {
        // A bind mount ignores the type; naming one keeps valgrind from
        // flagging a null pointer handed to the kernel.
        mount_or_throw(path.c_str(), "/proc/cpuinfo", "none", MS_BIND);
        return get_cpuinfo();
    });
    // A failed child's output is an error text. Throwing it keeps it from being compared as if it
    // were a record.
    if (!result.ok) throw std::runtime_error(result.output);
    return result.output;
}

std::string record_with_listing(const std::string& fixture_name) {
    return record_with_file(fixture(fixture_name));
}

// The same with a listing that the test writes: a machine's worth of blocks,
// or a value longer than any read of the file, which a small fixture cannot
// show.
std::string record_with_text(const std::string& listing) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/userstat-cpuinfo.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    // Only the unique name is needed from here on, as the listing is written and mounted by path.
    close(fd);
    write_text_file(path, listing);
    std::string record;
    try {
        record = record_with_file(path);
    } catch (...) {
        // record_with_file throws when the child fails, so the temporary file is removed here
        // before the error goes on to the test.
        unlink(path);
        throw;
    }
    unlink(path);
    return record;
}

// One processor's paragraph in the kernel's layout, ended by a blank line. Family 25 and model 1
// are fixed, which is why the generated captions all carry them. The 1200 flag characters give the
// listing bulk: 256 blocks come to more than 300,000 bytes. An empty model_name writes a line with
// only a blank after its colon, which leaves Name open for a later block.
std::string block(int processor, const std::string& vendor, const std::string& model_name, int stepping) {
    return "processor\t: " + std::to_string(processor) + "\nvendor_id\t: " + vendor +
           "\ncpu family\t: 25\nmodel\t\t: 1\nmodel name\t: " + model_name +
           "\nstepping\t: " + std::to_string(stepping) + "\nflags\t\t: " + std::string(1200, 'f') +
           "\npower management:\n\n";
}

struct record_case {
    const char* name;
    const char* fixture;
    const char* record;
};

// The backslashes in the raw strings are part of the record, which is already escaped for use
// inside a JSON string. A caption joins its values with single blanks of its own, so a vendor
// ending in a blank shows two before "Family".
const record_case record_cases[] = {
    {"every field comes from the first of two differing processor blocks", "two_processors_differ",
     R"({\"Caption\":\"GenuineIntel Family 6 Model 151 Stepping 2\",)"
     R"(\"Name\":\"12th Gen Intel(R) Core(TM) i7-12700\",\"Arch\":\"NA\"})"},
    {"the model name line never fills the model, even when it comes first", "model_name_before_model",
     R"({\"Caption\":\"GenuineIntel Family 6 Model 85 Stepping 7\",)"
     R"(\"Name\":\"Intel(R) Xeon(R) Gold 6248 CPU @ 2.50GHz\",\"Arch\":\"NA\"})"},
    {"inner runs of blanks and a trailing blank stay in the values", "blanks_in_values",
     R"({\"Caption\":\"Genuine  Intel  Family 6 Model 85 Stepping 7\",)"
     R"(\"Name\":\"Intel(R)  Xeon(R)   CPU @ 2.20GHz \",\"Arch\":\"NA\"})"},
    {"a line with nothing after its colon leaves the field open for a later block",
     "colon_last_then_later_value",
     R"({\"Caption\":\"GenuineIntel Family 6 Model 85 Stepping 7\",)"
     R"(\"Name\":\"Named Later\",\"Arch\":\"NA\"})"},
};

TEST(CpuDescription, builds_the_record_from_the_listing) {
    SKIP_WITHOUT_NAMESPACES();
    for (const record_case& row : record_cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(record_with_listing(row.fixture), row.record);
    }
}

// The listings are functions so that each large text is built only when its row runs. Some of the
// lambdas refer to locals of the test, so a row must not outlive them.
struct generated_case {
    const char* name;
    std::function<std::string()> listing;
    std::function<std::string()> name_member;  // the record's Name
    const char* caption;
};

TEST(CpuDescription, reads_a_large_listing_to_its_end_and_cuts_its_lines_exactly) {
    SKIP_WITHOUT_NAMESPACES();
    // Longer than any read of the file, shorter than the cap on a line.
    const std::string long_name(cpu_listing_line_cap - 100, 'N');
    // The cap counts the whole line, label included. This label is 13 characters long, so a capped
    // name keeps the cap less 13, while long_name, at the cap less 100, still fits with 87 to
    // spare.
    const std::string value_start = "model name\t: ";
    const std::string capped_name(cpu_listing_line_cap - value_start.size(), 'N');
    const generated_case cases[] = {
        {"256 differing processors: every field from the first",
         [] {
             // Vendor, name and stepping differ in each block, so one taken from any block but the
             // first shows up in the comparison.
             std::string listing;
             for (int i = 0; i < 256; ++i)
                 listing += block(i, "Vendor" + std::to_string(i), "CPU " + std::to_string(i), i);
             return listing;
         },
         [] { return std::string("CPU 0"); }, "Vendor0 Family 25 Model 1 Stepping 0"},
        {"a value longer than any read, in a later block, comes back whole",
         [&] {
             // A hundred blocks with empty names leave Name open and put the long value more than
             // 120,000 bytes into the listing. Block 101 then checks that a later name does not
             // replace it.
             std::string listing;
             for (int i = 0; i < 100; ++i) listing += block(i, "AuthenticAMD", "", 1);
             return listing + block(100, "AuthenticAMD", long_name, 1) +
                    block(101, "AuthenticAMD", "Later", 1);
         },
         [&] { return long_name; }, "AuthenticAMD Family 25 Model 1 Stepping 1"},
        {"the last line without a line feed still counts, after 300 blocks",
         [] {
             // The name stands only in the unfinished last line, so a reader that handed on lines
             // only at a line feed would return an empty Name.
             std::string listing;
             for (int i = 0; i < 300; ++i) listing += block(i, "AuthenticAMD", "", 1);
             return listing + "model name\t: At The End";
         },
         [] { return std::string("At The End"); }, "AuthenticAMD Family 25 Model 1 Stepping 1"},
        {"a line longer than the cap keeps the cap, and the lines after it still count",
         [] { return block(0, "AuthenticAMD", std::string(3 * cpu_listing_line_cap, 'N'), 9); },
         [&] { return capped_name; }, "AuthenticAMD Family 25 Model 1 Stepping 9"},
        {"nothing past the read cap is read",
         [] {
             // Lines are added until the size reaches the cap, so the block after them starts at
             // or beyond it. The flags lines fill no field, hence the empty record expected.
             std::string listing;
             while (listing.size() < cpu_listing_read_cap)
                 listing += "flags\t\t: " + std::string(1000, 'f') + "\n";
             return listing + block(0, "AuthenticAMD", "Too Late", 1);
         },
         [] { return std::string(); }, " Family  Model  Stepping "},
    };
    for (const generated_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The added quotes make the record a JSON string. The first parse takes off one level of
        // escaping, turning \"Name\" into "Name", and the second reads the object itself.
        const nlohmann::json record = nlohmann::json::parse("\"" + record_with_text(c.listing()) + "\"");
        const nlohmann::json fields = nlohmann::json::parse(record.get<std::string>());
        // Compared without printing: a failing name is tens of kilobytes.
        const std::string name = fields["Name"];
        EXPECT_TRUE(name == c.name_member())
            << "a Name of " << name.size() << " bytes, not " << c.name_member().size();
        EXPECT_EQ(fields["Caption"], c.caption);
    }
}

TEST(CpuDescription, without_a_listing_gives_the_frame_with_empty_fields) {
    SKIP_WITHOUT_NAMESPACES();
    // An empty tmpfs over /proc, in the child's namespace only, makes the
    // listing really missing.
    isolated_result result = run_isolated(CLONE_NEWNS, [] {
        mount_or_throw("none", "/proc", "tmpfs", 0);
        return get_cpuinfo();
    });
    ASSERT_TRUE(result.ok) << result.output;
    // The caption's labels and their blanks stay when the values are empty, which gives the
    // leading blank and the doubled ones.
    EXPECT_EQ(result.output, R"({\"Caption\":\" Family  Model  Stepping \",\"Name\":\"\",\"Arch\":\"NA\"})");
}

// What stands in place of the listing, bound over it in the child: the
// record it gives, how much the child's peak memory grew and how long the
// call took. An alarm ends a child that waits, so a hang fails the test.
struct special_listing_result {
    std::string record;
    // The difference of two peak readings, so 0 means that the call stayed within a peak reached
    // before it. The test's limit of 64 * 1024 is 64 MiB, against a file of 1 GiB.
    long peak_growth_kib = 0;
    double seconds = 0;
};

// The label is six characters long, and stol skips the blanks after it and stops before the unit:
// "VmHWM:  5120 kB" gives 5120. A missing line throws, as a 0 would pass for no growth.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    throw std::runtime_error("no VmHWM in /proc/self/status");
}

// Runs make(path) in the child to create the special file, binds it over the listing and measures
// get_cpuinfo alone: both baselines are read after the setup.
special_listing_result record_with_special_file(const std::function<void(const std::string& path)>& make) {
    isolated_result result = run_isolated(CLONE_NEWNS, [&] {
        // Longer than the test's 20 second bound, so a call that is merely slow can still report
        // its time, while one that never returns is ended by SIGALRM.
        alarm(60);
        // A fresh /tmp for the child, so the fixed name below cannot meet an existing file and the
        // special file does not land in the machine's own /tmp.
        mount_or_throw("tmpfs", "/tmp", "tmpfs", 0);
        const std::string path = "/tmp/listing";
        make(path);
        mount_or_throw(path.c_str(), "/proc/cpuinfo", "none", MS_BIND);
        const long before = peak_kib();
        const auto start = std::chrono::steady_clock::now();
        const std::string record = get_cpuinfo();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The child hands back a single text, so the three values travel as JSON. The time was
        // taken above and leaves out this second reading of the peak.
        return nlohmann::json{{"record", record}, {"growth", peak_kib() - before}, {"seconds", took.count()}}
            .dump();
    });
    if (!result.ok) throw std::runtime_error(result.output);
    const nlohmann::json seen = nlohmann::json::parse(result.output);
    // Filled by position, so the order must follow the members of special_listing_result.
    return {seen["record"], seen["growth"], seen["seconds"]};
}

TEST(CpuDescription, a_special_file_in_place_of_the_listing_costs_no_wait_and_little_memory) {
    SKIP_WITHOUT_NAMESPACES();
    const std::string empty_record =
        R"({\"Caption\":\" Family  Model  Stepping \",\"Name\":\"\",\"Arch\":\"NA\"})";
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a FIFO without a writer",
         [](const std::string& path) {
             // Opening a FIFO for reading normally blocks until a writer comes, and none ever does
             // here.
             if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
         }},
        {"a gigabyte without a line feed (sparse)",
         [](const std::string& path) {
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
             // ftruncate sets the size without writing data, so the file is quick to make. It
             // reads as zero bytes throughout, so no line ever ends.
             if (fd < 0 || ftruncate(fd, 1024L * 1024 * 1024) != 0)
                 throw std::runtime_error("cannot make the file");
             close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const special_listing_result seen = record_with_special_file(c.make);
        EXPECT_EQ(seen.record, empty_record);
        // Generous bounds: reading the whole gigabyte, or a line of it, took
        // seconds and a gigabyte of memory.
        EXPECT_LT(seen.peak_growth_kib, 64 * 1024);
        EXPECT_LT(seen.seconds, 20.0);
    }
}

// The record is inserted unescaped into a JSON string of the document, so the
// check is the real round trip: parse a document holding it, then parse the
// string it gave.
TEST(CpuDescription, hostile_values_come_back_exactly_through_both_parses) {
    SKIP_WITHOUT_NAMESPACES();
    std::string record = record_with_listing("hostile_model_name");
    std::string document = "{\"m\":\"" + record + "\"}";

    // With exceptions turned off, a parse error gives a discarded value, and the assertion can
    // print the text that failed.
    nlohmann::json outer = nlohmann::json::parse(document, nullptr, false);
    ASSERT_FALSE(outer.is_discarded()) << "document does not parse: " << document;
    ASSERT_TRUE(outer["m"].is_string()) << document;
    nlohmann::json inner = nlohmann::json::parse(outer["m"].get<std::string>(), nullptr, false);
    ASSERT_FALSE(inner.is_discarded()) << "record does not parse: " << outer["m"].get<std::string>();

    EXPECT_EQ(inner["Name"], "Virtual \"CPU\" \\ tab\tesc\x1b[1m / caf\xc3\xa9");
    EXPECT_EQ(inner["Caption"], "Ven\"dor\\ Family 6 Model 85 Stepping 7");
    EXPECT_EQ(inner["Arch"], "NA");
    // Catches an extra member, which a quote left unescaped in a value could add beside the three
    // expected.
    EXPECT_EQ(inner.size(), 3u) << inner.dump();
}

struct field_value_case {
    const char* name;
    const char* line;
    const char* value;
};

// The value starts two places after the last colon. In "model\t\t:x85" the colon is at index 7, so
// the text from index 9 is "85". In "stepping\t:7" nothing is left at that place, and the value is
// empty.
const field_value_case field_value_cases[] = {
    {"kernel line", "model name\t: AMD EPYC 7763 64-Core Processor", "AMD EPYC 7763 64-Core Processor"},
    {"inner and trailing blanks stay", "model name\t: Intel(R)  Xeon(R) ", "Intel(R)  Xeon(R) "},
    {"the last colon decides", "model name\t: Virtual: CPU", "CPU"},
    {"the character after the colon is dropped whatever it is", "model\t\t:x85", "85"},
    {"one character after the colon", "stepping\t:7", ""},
    {"two characters after the colon", "stepping\t: 7", "7"},
    {"only a blank after the colon", "model name\t: ", ""},
    {"colon is the last character", "power management:", ""},
    {"no colon at all", "model name", ""},
    {"empty line", "", ""},
};

// Calls the function on plain strings in this process, so these rows also run where namespaces are
// not available.
TEST(CpuFieldValue, takes_the_text_two_characters_after_the_last_colon) {
    for (const field_value_case& row : field_value_cases) {
        EXPECT_EQ(get_cpuinfo_field_value(row.line), row.value) << row.name << ": \"" << row.line << "\"";
    }
}

}  // namespace
