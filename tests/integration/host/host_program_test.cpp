// userstat-host as a program: what it refuses before running anything, where
// it finds the plug-in, and how its options reach the plug-in through the
// host services.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

const std::string closed_address_setting = "INSTALL_STATISTICS_SERVER_ADDRESS=http://127.0.0.1:9/statistics";

// A run of the host with stand-in tools first on PATH and no temporary
// folder of its own, so that each test gives the options it is about.
struct program_run : installer_run {
    // The base class is built first, so the scratch folder exists when the scripts are written
    // into it, and it is removed after this member is gone.
    stub_tools tools{scratch.path()};

    // Passing false leaves TEMP_FOLDER unset, so a test sees what the host does by itself about a
    // temporary folder. The PATH entry is set in the child alone: the test process keeps its own
    // PATH and still finds the real tools.
    program_run() : installer_run(false) {
        environment = {{"PATH", path_with(tools.bin())}};
        options.time_limit_seconds = 60;  // a host that hangs fails the test instead of holding it
    }
    // Hides installer_run::run() and replaces args on each call. Without the plug-in and log
    // arguments, the host gets exactly host_args, plus whatever a test put into variables.
    void run(const std::vector<std::string>& host_args, bool with_plugin_and_log = true) {
        plugin_and_log = with_plugin_and_log;
        args = host_args;
        installer_run::run();
    }
};

class HostProgram : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

// Covers the mistakes the host must find before it calls the plug-in. Both columns are functions
// of the scratch folder, because its name is random and known only once the run object exists;
// args also creates the files its case needs. The error is compared whole, so an extra warning
// fails the case too.
TEST_F(HostProgram, refuses_with_status_2_and_runs_nothing) {
    struct row {
        const char* name;
        std::function<std::vector<std::string>(const scratch_folder&)> args;
        std::function<std::string(const scratch_folder&)> error;  // the whole standard error
    };
    const row cases[] = {
        {"unknown option", [](const scratch_folder&) { return std::vector<std::string>{"--bogus"}; },
         [](const scratch_folder&) { return "userstat-host: unknown option '--bogus' (see --help)\n"; }},
        {"vars file line it cannot read",
         [](const scratch_folder& s) {
             write_text_file(s / "bad.vars", "# a comment\nSUITE_NAME=ok\nKOVA_MODE =install\n");
             return std::vector<std::string>{"--vars", s / "bad.vars", "--set", closed_address_setting};
         },
         [](const scratch_folder& s) {
             return "userstat-host: " + s / "bad.vars" +
                    ":3: expected '=' or the end of the line after the name KOVA_MODE\n";
         }},
        {"missing vars file",
         [](const scratch_folder& s) {
             return std::vector<std::string>{"--vars", s / "none.vars"};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot read the vars file " + s / "none.vars" +
                    ": No such file or directory\n";
         }},
        {"vars file that is a folder",
         [](const scratch_folder& s) {
             std::filesystem::create_directories(s / "folder.vars");
             return std::vector<std::string>{"--vars", s / "folder.vars"};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot read the vars file " + s / "folder.vars" +
                    ": it is a folder, not a regular file\n";
         }},
        {"vars file that is a named pipe no one writes",
         [](const scratch_folder& s) {
             // Opening a named pipe for reading blocks until someone opens it for writing. A host
             // that opened it without looking at its type first would hang here until the time
             // limit, which the timed_out check reports.
             if (mkfifo((s / "pipe.vars").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
             return std::vector<std::string>{"--vars", s / "pipe.vars"};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot read the vars file " + s / "pipe.vars" +
                    ": it is a named pipe, not a regular file\n";
         }},
        {"vars file that is a device",
         [](const scratch_folder&) {
             return std::vector<std::string>{"--vars", "/dev/null"};
         },
         [](const scratch_folder&) {
             return std::string(
                 "userstat-host: cannot read the vars file /dev/null: it is a device, not a "
                 "regular file\n");
         }},
        {"plug-in file missing",
         [](const scratch_folder& s) {
             return std::vector<std::string>{"--plugin", s / "missing.so", "--set", closed_address_setting};
         },
         [](const scratch_folder& s) {
             // The path stands here twice: once in the host's own words and once at the start of
             // the dynamic loader's message, which the host passes on.
             return "userstat-host: cannot load the plug-in " + s / "missing.so" + ": " + s / "missing.so" +
                    ": cannot open shared object file: No such file or directory\n";
         }},
        {"plug-in that is no library",
         [](const scratch_folder& s) {
             // Longer than an ELF header, so the loader reads it as a header.
             write_text_file(s / "text.so", std::string(200, 'x') + "\n");
             return std::vector<std::string>{"--plugin", s / "text.so", "--set", closed_address_setting};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot load the plug-in " + s / "text.so" + ": " + s / "text.so" +
                    ": invalid ELF header\n";
         }},
        {"plug-in without send_user_stat",
         [](const scratch_folder&) {
             // A library that loads but does not export the entry point, so this case gets past
             // loading and fails at the symbol lookup.
             return std::vector<std::string>{"--plugin", PLUGIN_WITHOUT_ENTRY, "--set",
                                             closed_address_setting};
         },
         [](const scratch_folder&) {
             return std::string("userstat-host: the plug-in ") + PLUGIN_WITHOUT_ENTRY +
                    " has no symbol send_user_stat: " + PLUGIN_WITHOUT_ENTRY +
                    ": undefined symbol: send_user_stat\n";
         }},
        {"templates folder without the templates",
         [](const scratch_folder& s) {
             // The folder exists but is empty, so the error is about the first template looked
             // for, message_template.json, and not about the folder.
             std::filesystem::create_directories(s / "empty");
             return std::vector<std::string>{"--templates", s / "empty", "--set", closed_address_setting};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot read the template " + s / "empty" +
                    "/message_template.json: No such file or directory\n";
         }},
        {"TLS files that are no certificate",
         [](const scratch_folder& s) {
             write_text_file(s / "cert.pem", "junk\n");
             // One junk file serves as both certificate and key, which is why the expected message
             // names the same path twice. There is no --set here, as the mistake has to be found
             // without an address.
             return std::vector<std::string>{"--serve", "--tls-cert", s / "cert.pem", "--tls-key",
                                             s / "cert.pem"};
         },
         [](const scratch_folder& s) {
             return "userstat-host: cannot use the certificate " + s / "cert.pem" + " with the key " +
                    s / "cert.pem" + "\n";
         }},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        program_run r;
        // Called before the run, since this is what writes the files of the case.
        std::vector<std::string> args = c.args(r.scratch);
        // Cases that bring their own --plugin must not get the default one as well. They also go
        // without --log, so no log file is named in them.
        r.run(args, args.front() != "--plugin");
        EXPECT_FALSE(r.result.timed_out);
        EXPECT_EQ(r.result.status, 2);
        EXPECT_EQ(r.result.err, c.error(r.scratch));
        EXPECT_EQ(r.result.out.find("calling send_user_stat"), std::string::npos) << r.result.out;
        // No record at all, not even "send_user_stat: start": the plug-in was not entered.
        EXPECT_EQ(read_file(r.log_file()), "");
        EXPECT_TRUE(r.tools.calls("curl").empty());
        // Nothing laid out under TMPDIR either.
        EXPECT_FALSE(exists(r.scratch / "temp"));
        // rfind with position 0 matches at the start of the name or not at all, so this is a test
        // for a prefix. A folder named "userstat-host." and more is what the host lays out under
        // TMPDIR, which here is the scratch folder.
        for (const auto& entry : std::filesystem::directory_iterator(r.scratch.path()))
            EXPECT_NE(entry.path().filename().string().rfind("userstat-host.", 0), 0u) << entry.path();
    }
}

TEST_F(HostProgram, loads_the_library_next_to_the_program_by_default) {
    program_run r;
    // Gives --log but no --plugin, so the host has to find the library by itself.
    r.run({"--log", r.log_file()}, false);
    const std::string program = USERSTAT_HOST_PROGRAM;
    // Keeps the program's folder with its slash: "/b/userstat-host" gives "/b/libuserstat.so".
    const std::string beside = program.substr(0, program.rfind('/') + 1) + "libuserstat.so";
    EXPECT_NE(r.result.out.find("userstat-host: calling send_user_stat from " + beside + "\n"),
              std::string::npos)
        << r.result.out << r.result.err;
    EXPECT_TRUE(r.logged("send_user_stat: start"));
}

TEST_F(HostProgram, log_goes_to_standard_error_by_default_with_its_kinds_apart) {
    program_run r;
    // Without --log the records go to standard error. With no server address set, the plug-in logs
    // its start and one error, which shows both prefixes in a single run. Status 1 stands for a
    // call that was made and failed, in contrast to the 2 of the refusals above.
    r.run({"--plugin", USERSTAT_PLUGIN_LIBRARY}, false);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.err,
              "info: send_user_stat: start\n"
              "error: send_user_stat: Install statistics server address is not defined\n");
}

TEST_F(HostProgram, tools_the_plug_in_starts_do_not_inherit_the_log_file) {
    for (const std::string tool : {"curl", "wget"}) {
        SCOPED_TRACE(tool);
        program_run r;
        // The tool writes where each of its open descriptors leads, then
        // fails, so that after curl wget runs too.
        const std::string listing = r.scratch / "open-files";
        // Replaces the recording script of this tool, so it leaves a listing in place of a call
        // record. $$ is the shell's own process number: the loop lists the descriptors of the
        // shell that the plug-in started, not those of readlink.
        write_text_file(
            r.tools.bin() + "/" + tool,
            "#!/bin/sh\nfor fd in /proc/$$/fd/*; do readlink \"$fd\"; done > '" + listing + "'\nexit 1\n");
        // Matters in the wget round, where curl is still the recording script and has to fail
        // before wget gets its turn. In the curl round the script written above does not read this
        // status.
        r.tools.exit_with("curl", 1);
        // With the templates, so that there is a document and the tools run.
        r.run({"--serve", "--templates", templates_fixture()});
        const std::string open_files = read_file(listing);
        // Standard input is /dev/null in every run: the listing sees what
        // the tool inherits.
        EXPECT_NE(open_files.find("/dev/null\n"), std::string::npos) << open_files;
        // The line feed makes the path match a whole line of the listing. The check after it shows
        // that the log was really in use during the run, without which its absence from the
        // listing would prove nothing.
        EXPECT_EQ(open_files.find(r.log_file() + "\n"), std::string::npos) << open_files;
        EXPECT_TRUE(r.logged("send_user_stat: start"));
    }
}

// Each case writes its vars files, adds the edits behind them and looks for whole log records, so
// a value that is merely similar does not pass.
TEST_F(HostProgram, vars_files_then_command_line_edits_in_order) {
    struct row {
        const char* name;
        std::vector<std::string> files;  // texts of the vars files, read in order
        std::vector<std::string> edits;  // --set / --unset arguments
        std::vector<std::string> expected_lines;
        std::vector<std::string> absent_lines;
    };
    // Differs from the addresses given by --set and by the default in the cases below, so the
    // logged URL tells which source won.
    const std::string file_address = "http://127.0.0.1:9/from-file";
    // In the first case YEAR is defined after the line that uses it and still fills ${YEAR}, and
    // the \n escape in SUITE_NAME shows as a blank in the product name. In the second, YEAR from
    // the later file changes a name set in the earlier one: "S ${YEAR}" becomes "S 2027". So
    // references are resolved after all files are read. In the last, the record shows the tab,
    // quote and backslash in escaped form, and the carriage return that ends the line is not part
    // of the value.
    const row cases[] = {
        {"file only",
         {"INSTALL_STATISTICS_SERVER_ADDRESS=" + file_address +
          "\nSUITE_NAME=Kova\\nStudio ${YEAR}\nYEAR=2026\ngui\n"},
         {},
         {"send_user_stat: backend URL is " + file_address,
          "prepare_user_stat_data: product_name=Kova Studio 2026",
          "prepare_user_stat_data: gui mode detected"},
         {}},
        {"a later file overrides an earlier one",
         {"INSTALL_STATISTICS_SERVER_ADDRESS=" + file_address + "\nYEAR=2026\nSUITE_NAME=S ${YEAR}\n",
          "YEAR=2027\n"},
         {},
         {"prepare_user_stat_data: product_name=S 2027"},
         {}},
        {"set overrides the file, unset removes a flag",
         {"INSTALL_STATISTICS_SERVER_ADDRESS=" + file_address + "\ngui\n"},
         {"--set", "INSTALL_STATISTICS_SERVER_ADDRESS=http://127.0.0.1:9/from-set", "--unset", "gui", "--set",
          "silent"},
         {"send_user_stat: backend URL is http://127.0.0.1:9/from-set",
          "prepare_user_stat_data: silent mode detected"},
         {"prepare_user_stat_data: gui mode detected"}},
        {"edits apply in command-line order",
         {"SUITE_NAME=file\n"},
         {"--set", closed_address_setting, "--unset", "SUITE_NAME", "--set", "SUITE_NAME=second",
          "--set=SUITE_NAME=third"},
         {"prepare_user_stat_data: product_name=third"},
         {}},
        {"unset address falls back to the default",
         {"INSTALL_STATISTICS_SERVER_ADDRESS=" + file_address +
          "\n"
          "INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT=http://127.0.0.1:9/default\n"},
         {"--unset", "INSTALL_STATISTICS_SERVER_ADDRESS"},
         {"send_user_stat: backend URL is http://127.0.0.1:9/default"},
         {}},
        {"escapes and CRLF in a vars file",
         {"INSTALL_STATISTICS_SERVER_ADDRESS=" + file_address + "\r\nSUITE_NAME=a\\tb\\x22c\\\\\r\n"},
         {},
         {"send_user_stat: backend URL is " + file_address,
          "prepare_user_stat_data: product_name=a\\tb\\\"c\\\\"},
         {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        program_run r;
        std::vector<std::string> args;
        for (size_t i = 0; i < c.files.size(); ++i) {
            // Named v0.vars, v1.vars and so on, and passed in that order, which is the order the
            // cases rely on for overriding.
            const std::string file = r.scratch / ("v" + std::to_string(i) + ".vars");
            write_text_file(file, c.files[i]);
            args.insert(args.end(), {"--vars", file});
        }
        args.insert(args.end(), c.edits.begin(), c.edits.end());
        r.run(args);
        EXPECT_EQ(r.result.err, "");
        for (const std::string& line : c.expected_lines) EXPECT_TRUE(r.logged(line)) << line;
        // Guards against a value that was added without the old one being taken away: after
        // --unset gui, silent mode must be logged and gui mode must not.
        for (const std::string& line : c.absent_lines) EXPECT_FALSE(r.logged(line)) << line;
    }
}

// In the child's private mount namespace: FOLDER/merged, an overlay whose
// lower layer (on a file system of its own) holds the test templates twice
// (FOLDER/merged/templates and FOLDER/merged/temp/kova_user_stat) and a vars
// file FOLDER/merged/run.vars. With xino the overlay puts the layer in the
// high bits of the inode number, so these files have inode numbers above
// 2^32, which a 32-bit stat without large-file support cannot report.
void mount_overlay_with_64_bit_inodes(const std::string& folder, const std::string& vars) {
    const std::string lower = folder + "/lower", upper = folder + "/upper", merged = folder + "/merged";
    // Lower and upper are separate tmpfs mounts, while u and w share the upper one, because an
    // overlay needs its upper and work folders on the same file system. The folders inside are
    // made after the mounts, which would otherwise hide them.
    sh("mkdir -p '" + lower + "' '" + upper + "' '" + merged + "' && mount -t tmpfs none '" + lower +
       "' && mount -t tmpfs none '" + upper + "' && mkdir -p '" + lower + "/templates' '" + lower +
       "/temp/kova_user_stat' '" + upper + "/u' '" + upper + "/w' && cp '" + templates_fixture() +
       "'/*.json '" + lower + "/templates/' && cp '" + templates_fixture() + "'/*.json '" + lower +
       "/temp/kova_user_stat/'");
    // Written between the two mounts: after the tmpfs, which would cover it, and before the
    // overlay, whose lower layer should not change while it is in use.
    write_text_file(lower + "/run.vars", vars);
    sh("mount -t overlay overlay -o 'lowerdir=" + lower + ",upperdir=" + upper + "/u,workdir=" + upper +
       "/w,xino=on' '" + merged + "'");
    struct stat64 info;
    // Confirms what the test depends on. 0xffffffff is 2^32 - 1, the largest number that fits 32
    // bits, so the inode number has to be above it. A throw here ends the child with status 126,
    // and the test fails instead of passing on ordinary inode numbers.
    if (stat64((merged + "/run.vars").c_str(), &info) != 0 || info.st_ino <= 0xffffffffull)
        throw std::runtime_error("the overlay gives no inode numbers above 2^32 here");
}

// Takes the three ways a file is read in turn: as a vars file, as a template copied by the host,
// and as a template the plug-in reads through get_file.
TEST_F(HostProgram, reads_files_whose_inode_numbers_do_not_fit_32_bits) {
    struct row {
        const char* name;
        std::vector<std::string> args;  // MERGED stands for the overlay
        std::string logged;             // a log record the file's content gives
    };
    const row cases[] = {
        {"a vars file",
         {"--templates", templates_fixture(), "--vars", "MERGED/run.vars"},
         "prepare_user_stat_data: product_name=Over"},
        {"the templates that --templates copies",
         {"--templates", "MERGED/templates", "--set", closed_address_setting},
         "send_user_stat: backend URL is http://127.0.0.1:9/statistics"},
        {"the templates that get_file reads",
         {"--set", "TEMP_FOLDER=MERGED/temp", "--set", closed_address_setting},
         "send_user_stat: backend URL is http://127.0.0.1:9/statistics"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        program_run r;
        const std::string folder = r.scratch / "overlay";
        std::vector<std::string> args = c.args;
        // Puts the real folder in place of the first MERGED of an argument; 6 is the length of
        // that word. "TEMP_FOLDER=MERGED/temp" becomes "TEMP_FOLDER=", the scratch path and
        // "/overlay/merged/temp".
        for (std::string& arg : args)
            if (arg.find("MERGED") != std::string::npos)
                arg.replace(arg.find("MERGED"), 6, folder + "/merged");
        // The mounts live in the child's namespace and go away with its processes. The test itself
        // sees just the empty mount points, so it can check the log, which lies outside the
        // overlay, but not files under merged.
        r.options.private_mounts = true;
        r.options.prepare = [folder] {
            mount_overlay_with_64_bit_inodes(folder, closed_address_setting + "\nSUITE_NAME=Over\n");
        };
        r.run(args);
        EXPECT_EQ(r.result.status, 0) << r.result.err;
        EXPECT_TRUE(r.logged(c.logged)) << read_file(r.log_file());
        // The record expected in the two template cases quotes the address and nothing from a
        // template, so these two checks are what show that the templates were read.
        EXPECT_FALSE(r.logged("prepare_user_stat_data: message template is NULL"));
        EXPECT_FALSE(r.logged("prepare_user_stat_data: payload template is NULL"));
    }
}

TEST_F(HostProgram, arch_option_is_what_get_arch_answers) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        std::string logged_arch;  // empty: the machine's own
        std::string bits;
    };
    // The empty case expects a record that ends right after "sys_arch is ", and 32 bits. X86_64 in
    // capitals is passed on unchanged and also counts as 32 bits, which shows that the plug-in
    // compares names with regard to case.
    const row cases[] = {
        {"i686", {"--arch", "i686"}, "i686", "32"},
        {"amd64", {"--arch=amd64"}, "amd64", "64"},
        {"empty", {"--arch", ""}, "", "32"},
        {"capitals are another name", {"--arch", "X86_64"}, "X86_64", "32"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        program_run r;
        std::vector<std::string> args = {"--templates", templates_fixture(), "--set", closed_address_setting};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r.run(args);
        EXPECT_TRUE(r.logged("prepare_user_stat_data: sys_arch is " + c.logged_arch));
        // The host names the folder it laid out in its output. It lies in the scratch folder, so
        // the document can be read as long as r exists.
        std::string document = read_file(temporary_folder(r.result.out) + "/stat_data.json");
        // The comma in the search text ends the number, so 32 cannot match the start of a longer
        // one.
        EXPECT_NE(document.find("\"arch_bits\": " + c.bits + ","), std::string::npos) << document;
    }
}

// Follows one folder through the whole run: the host names it, copies the templates into it, the
// plug-in writes the document there, and curl is told to send that same file.
TEST_F(HostProgram, templates_option_lays_out_a_fresh_temporary_folder) {
    program_run r;
    r.run({"--templates", templates_fixture(), "--set", closed_address_setting});
    const std::string folder = temporary_folder(r.result.out);
    // An ASSERT, because the paths checked below are all built from this folder. The prefix shows
    // that the host made it under TMPDIR.
    ASSERT_EQ(folder.rfind(r.scratch / "userstat-host.", 0), 0u) << r.result.out;
    for (const char* name : {"message_template.json", "payload_template.json"})
        EXPECT_EQ(read_file(folder + "/kova_user_stat/" + name), read_file(templates_fixture() + "/" + name))
            << name;
    // Has to hold before the first call is taken by index on the next line.
    ASSERT_EQ(r.tools.calls("curl").size(), 1u);
    const std::vector<std::string> curl_args = r.tools.calls("curl")[0];
    EXPECT_NE(std::find(curl_args.begin(), curl_args.end(), "@" + folder + "/stat_data.json"),
              curl_args.end());
    // The document is still there after the host has ended, which the host's closing line relies
    // on when it names the file.
    EXPECT_NE(read_file(folder + "/stat_data.json"), "");
}

TEST_F(HostProgram, closing_line_names_only_the_files_the_call_left) {
    struct row {
        const char* name;
        std::vector<std::string> args;
        bool curl_leaves_a_transfer_log;
        std::string closing;  // after "userstat-host: ", with FOLDER for the temporary folder
    };
    // The last case has curl ready to leave a transfer log and still expects none, which shows
    // that curl did not run. The middle case is a call in which curl succeeds but writes no log,
    // so the host must look for the file and not assume it.
    const row cases[] = {
        {"document and transfer log",
         {"--set", closed_address_setting},
         true,
         "see FOLDER/stat_data.json and FOLDER/transfer.log"},
        {"document only", {"--set", closed_address_setting}, false, "see FOLDER/stat_data.json"},
        {"neither: no server address, so nothing is written",
         {},
         true,
         "FOLDER holds no document and no transfer log"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        program_run r;
        // The recording script copies this text to the path it gets after -o, which is where the
        // sender wants the transfer log.
        if (c.curl_leaves_a_transfer_log) r.tools.leave_output("curl", "ok\n");
        std::vector<std::string> args = {"--templates", templates_fixture()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r.run(args);
        const std::string folder = temporary_folder(r.result.out);
        ASSERT_FALSE(folder.empty()) << r.result.out << r.result.err;
        std::string closing = c.closing;
        // Replaces the first FOLDER that is left until there is none; the first case has two. The
        // loop ends because the real folder's path does not bring the word back.
        for (size_t at; (at = closing.find("FOLDER")) != std::string::npos;) closing.replace(at, 6, folder);
        const std::string out = r.result.out;
        // Takes the last line of the output. The search starts before the final line feed: in
        // "a\nb\n", of 4 bytes, it starts at 2 and finds the line feed at 1, so the rest from 2 is
        // "b\n". If there is just one line, npos + 1 is 0 and the whole output is taken.
        EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "userstat-host: " + closing + "\n") << out;
    }
}

TEST_F(HostProgram, templates_option_gives_way_to_a_temp_folder_from_the_variables) {
    program_run r;
    // The test lays out this folder itself, since the host is expected not to copy templates into
    // a TEMP_FOLDER that the variables name.
    put_templates(r.scratch / "mine");
    r.run({"--templates", templates_fixture(), "--set", "TEMP_FOLDER=" + r.scratch / "mine", "--set",
           closed_address_setting});
    // Empty because the host announced no folder of its own; the loop at the end checks that it
    // left none on the disk either.
    EXPECT_EQ(temporary_folder(r.result.out), "");
    EXPECT_NE(r.result.out.find("userstat-host: --templates not used: the variables set TEMP_FOLDER\n"),
              std::string::npos)
        << r.result.out;
    EXPECT_NE(read_file(r.scratch / "mine/stat_data.json"), "");
    for (const auto& entry : std::filesystem::directory_iterator(r.scratch.path()))
        EXPECT_NE(entry.path().filename().string().rfind("userstat-host.", 0), 0u) << entry.path();
}

TEST_F(HostProgram, receiver_listens_on_the_port_given) {
    // The private network namespace has every port free.
    program_run r;
    r.run({"--serve", "--port", "8080", "--templates", templates_fixture()});
    EXPECT_EQ(receiver_url(r.result.out), "http://127.0.0.1:8080/statistics") << r.result.out << r.result.err;
    EXPECT_TRUE(r.logged("send_user_stat: backend URL is http://127.0.0.1:8080/statistics"));
    ASSERT_EQ(r.tools.calls("curl").size(), 1u);
    // The address is the last argument the sender gives curl. The recording curl sends nothing, so
    // this test is about the URL handed over and not about what is received.
    EXPECT_EQ(r.tools.calls("curl")[0].back(), "http://127.0.0.1:8080/statistics");
}

TEST_F(HostProgram, receiver_leaves_an_address_from_the_variables_alone) {
    program_run r;
    // An address from the variables takes precedence over the receiver's own, and the host says so
    // in place of overriding it. The summary line is printed even though no request came.
    r.run({"--serve", "--set", closed_address_setting});
    EXPECT_NE(r.result.out.find(
                  "userstat-host: the variables set INSTALL_STATISTICS_SERVER_ADDRESS; the receiver may "
                  "get nothing\n"),
              std::string::npos)
        << r.result.out;
    EXPECT_TRUE(r.logged("send_user_stat: backend URL is http://127.0.0.1:9/statistics"));
    EXPECT_NE(r.result.out.find("\nreceived 0 requests\n"), std::string::npos) << r.result.out;
}

TEST_F(HostProgram, receiver_refuses_other_methods_and_reports_broken_json) {
    // A stand-in curl that sends what the test wants to the receiver's URL
    // (its last argument) with the real curl.
    program_run r;
    // The script calls the real curl by its full path, because the plain name would find this very
    // script, first on PATH. The loop leaves the last argument in url. The GET carries a query, to
    // show that the receiver reports the path with it, and the line feed inside the POST body puts
    // the JSON error on a second line.
    write_text_file(r.tools.bin() + "/curl",
                    "#!/bin/sh\n"
                    "for a; do url=$a; done\n"
                    "/usr/bin/curl -s -o /dev/null -X GET \"$url?probe=1\"\n"
                    "/usr/bin/curl -s -o /dev/null --data-binary '{\"a\": 1,\n \"b\": oops}' \"$url\"\n");
    // With the templates, so that there is a document and curl runs.
    r.run({"--serve", "--templates", templates_fixture()});
    std::vector<received> got = received_requests(r.result.out);
    // Both requests are listed, in the order sent, although one has the wrong method and the other
    // a broken body.
    ASSERT_EQ(got.size(), 2u) << r.result.out;
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/statistics?probe=1");
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].body, "{\"a\": 1,\n \"b\": oops}");
    // The offset counts from 0 and the column from 1. The first line with its line feed fills
    // bytes 0 to 8, so the second starts at byte 9. The o of oops is byte 15, and 15 - 9 + 1 gives
    // column 7.
    EXPECT_EQ(got[1].json_verdict.rfind("not valid at byte offset 15 (line 2, column 7): ", 0), 0u)
        << got[1].json_verdict;
}

TEST_F(HostProgram, receiver_records_bodies_of_64_mib_of_any_content_type_as_sent) {
    // A stand-in curl that posts each body with the real curl to the
    // receiver's URL (its last argument).
    program_run r;
    const std::string curl = find_program("curl");
    ASSERT_FALSE(curl.empty());
    // 64 * 2^20 = 67108864 bytes. The multipart body is a little longer, as its boundary lines
    // come on top.
    const size_t size = 64u << 20;
    struct row {
        const char* name;
        std::string content_type;  // as the receiver reports it
        std::string curl_options;  // before --data-binary
        std::string body;
    };
    // Each body repeats a letter of its own, so bodies that were swapped or mixed show up. The
    // multipart body is written out by hand and sent as plain data, so the receiver must hand back
    // the boundary lines too and not just the part inside. The Transfer-Encoding header makes curl
    // send the last body in chunks, without a length announced beforehand.
    const row cases[] = {
        {"form-encoded, as curl --data-binary and wget --post-file send", "application/x-www-form-urlencoded",
         "", std::string(size, 'f')},
        {"JSON", "application/json", "-H 'Content-Type: application/json'", std::string(size, 'j')},
        {"multipart, kept whole", "multipart/form-data; boundary=b",
         "-H 'Content-Type: multipart/form-data; boundary=b'",
         "--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" + std::string(size, 'm') +
             "\r\n--b--\r\n"},
        {"chunked", "text/plain", "-H 'Content-Type: text/plain' -H 'Transfer-Encoding: chunked'",
         std::string(size, 'c')},
    };
    std::string script = "#!/bin/sh\nfor a; do url=$a; done\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string file = r.scratch / ("body" + std::to_string(i));
        write_text_file(file, cases[i].body);
        // One curl command for each case, in table order. The body goes through a file, as it is
        // far too long for a command line. The options are inserted as they are, so that the shell
        // reads the quotes they contain.
        script +=
            curl + " -s -o /dev/null " + cases[i].curl_options + " --data-binary @" + file + " \"$url\"\n";
    }
    write_text_file(r.tools.bin() + "/curl", script);
    r.run({"--serve", "--templates", templates_fixture()});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    std::vector<received> got = received_requests(r.result.out);
    // Cuts the output in the failure message, since it can hold more than 256 MiB of bodies.
    ASSERT_EQ(got.size(), std::size(cases)) << r.result.out.substr(0, 2000);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(got[i].method, "POST");
        EXPECT_EQ(got[i].content_type, cases[i].content_type);
        EXPECT_EQ(got[i].body.size(), cases[i].body.size());
        // Compares inside EXPECT_TRUE, because EXPECT_EQ would print both bodies in full on a
        // mismatch. The size check before it tells a body cut short from one with changed bytes.
        EXPECT_TRUE(got[i].body == cases[i].body) << got[i].body.substr(0, 200);
    }
}

TEST_F(HostProgram, help_documents_the_options_and_exits_0) {
    program_run r;
    // Passing false keeps --plugin and --log away, so the option is tried as a user would type it,
    // alone.
    r.run({"--help"}, false);
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out.rfind("Usage: userstat-host [OPTION]...\n", 0), 0u) << r.result.out;
    EXPECT_TRUE(r.tools.calls("curl").empty());
}

TEST_F(HostProgram, version_prints_the_release_and_runs_nothing) {
    program_run r;
    r.run({"--version"}, false);
    EXPECT_EQ(r.result.status, 0);
    // The whole output is compared, so the version is the single line printed. USERSTAT_VERSION
    // comes from the build, which spares this test an edit at each release.
    EXPECT_EQ(r.result.out, std::string("userstat-host ") + USERSTAT_VERSION + "\n");
    EXPECT_EQ(r.result.err, "");
    EXPECT_TRUE(r.tools.calls("curl").empty());
}

}  // namespace
