// Faults around a real call: tools missing from PATH, a server that refuses,
// one that never answers, one that answers with an HTTP error, a temporary
// folder that is missing or cannot be written, and templates that are
// missing, empty, folders or not valid for the fill. Each must end the call
// with a clear log and the right exit status, and lose nothing: the log holds
// the whole document, and so does the document file wherever it can be
// written. A document that is empty, or that the file does not hold, is never
// posted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/certificates.h"
#include "tests/integration/harness/host_output.h"
#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

namespace fs = std::filesystem;

// A folder holding links to the real tools named, to stand for PATH.
std::string tools_folder(const std::string& folder, const std::vector<std::string>& tools) {
    fs::create_directories(folder);
    for (const std::string& tool : tools) {
        std::string real = find_program(tool);
        if (real.empty()) throw std::runtime_error(tool + " is not installed");
        fs::create_symlink(real, folder + "/" + tool);
    }
    return folder;
}

enum class document_kind {
    json,      // the templates' document: valid JSON
    not_json,  // filled, but the templates made it invalid JSON
    empty,     // the empty text
    none,      // not assembled: the call ended before
};

enum class posted {
    nothing,  // no request reached the receiver
    by_curl,  // the document, as curl posts it
    by_wget,  // the document, unchanged
};

struct fault_case {
    const char* name;
    std::function<void(installer_run&)> arrange;
    int status;
    // After "backend URL is ...", and in the error records, in_temp stands
    // for the run's TEMP_FOLDER.
    std::vector<std::string> steps;   // after "backend URL is ..."
    std::vector<std::string> errors;  // error records expected, in order
    document_kind document;
    bool file_written;  // the document file holds the document afterwards
    posted received;
    std::function<void(const std::vector<log_record>&)> more;  // checks of the log's details; may be empty
};

// A tool that never started wrote no transfer log, so its failure line
// quotes nothing.
std::function<void(const std::vector<log_record>&)> no_output_from(std::vector<std::string> tools) {
    return [tools](const std::vector<log_record>& log) {
        for (const std::string& tool : tools) EXPECT_EQ(failure_output(log, tool), "") << tool;
    };
}

void put_folder_in_place_of(const std::string& file) {
    fs::remove(file);
    fs::create_directories(file);
}

const std::string message_template = "/kova_user_stat/message_template.json";
const std::string payload_template = "/kova_user_stat/payload_template.json";

const std::string in_temp = "<TEMP_FOLDER>";

const std::string nothing_to_send = "send_user_stat: the statistics document is empty, nothing is sent";
const std::string cannot_write =
    "send_user_stat: cannot write " + in_temp + "/stat_data.json, nothing is sent";

// The shell's status for a command it cannot find.
constexpr int not_found = 127;

// A temporary folder refused before anything is gathered.
fault_case refused_folder(const char* name, std::function<void(installer_run&)> arrange,
                          const std::string& reason) {
    const std::string refusal =
        "send_user_stat: TEMP_FOLDER " + in_temp + " is not private to this user: " + reason;
    return {name,  std::move(arrange), 1,      {"error: " + refusal}, {refusal}, document_kind::none,
            false, posted::nothing,    nullptr};
}

// A template that cannot be read ("message" or "payload"): the document is
// empty, so nothing is written or run, and the log names the file and why.
fault_case unread_template(const char* name, std::function<void(installer_run&)> arrange,
                           const std::string& which, const std::string& reason) {
    const std::string file = "/kova_user_stat/" + which + "_template.json";
    return {name,
            std::move(arrange),
            1,
            {"error: " + nothing_to_send},
            {"prepare_user_stat_data: " + which + " template is NULL",
             "prepare_user_stat_data: cannot read " + in_temp + file + ": " + reason, nothing_to_send},
            document_kind::empty,
            false,
            posted::nothing,
            nullptr};
}

const fault_case fault_cases[] = {
    {"curl missing from PATH: wget posts",
     [](installer_run& r) {
         r.environment = {{"PATH", tools_folder(r.scratch / "tools", {"wget"})}};
     },
     0,
     {exited("curl", not_found), curl_failure, sent},
     {},
     document_kind::json,
     true,
     posted::by_wget,
     no_output_from({"curl"})},
    {"wget missing from PATH: curl posts",
     [](installer_run& r) {
         r.environment = {{"PATH", tools_folder(r.scratch / "tools", {"curl"})}};
     },
     0,
     {sent},
     {},
     document_kind::json,
     true,
     posted::by_curl,
     nullptr},
    {"wget missing from PATH and the server refuses curl",
     [](installer_run& r) {
         r.environment = {{"PATH", tools_folder(r.scratch / "tools", {"curl"})}};
         r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
     },
     1,
     {exited("curl", 7), curl_failure, exited("wget", not_found), wget_failure},
     {},
     document_kind::json,
     true,
     posted::nothing,
     no_output_from({"wget"})},
    {"both tools missing from PATH",
     [](installer_run& r) {
         r.environment = {{"PATH", tools_folder(r.scratch / "tools", {})}};
     },
     1,
     {exited("curl", not_found), curl_failure, exited("wget", not_found), wget_failure},
     {},
     document_kind::json,
     true,
     posted::nothing,
     no_output_from({"curl", "wget"})},
    // curl's 7 and wget's 4: the connection failed.
    {"server refuses connections (closed loopback port)",
     [](installer_run& r) { r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address; },
     1,
     {exited("curl", 7), curl_failure, exited("wget", 4), wget_failure},
     {},
     document_kind::json,
     true,
     posted::nothing,
     [](const std::vector<log_record>& log) {
         EXPECT_NE(failure_output(log, "wget").find("Connection refused"), std::string::npos)
             << failure_output(log, "wget");
     }},
    // Nothing is gathered, written or run.
    refused_folder(
        "TEMP_FOLDER does not exist", [](installer_run& r) { r.temp = r.scratch / "no such folder"; },
        "No such file or directory"),
    refused_folder(
        "TEMP_FOLDER is a regular file",
        [](installer_run& r) {
            r.temp = r.scratch / "a file";
            write_text_file(r.temp, "not a folder\n");
        },
        "not a folder"),
    {"TEMP_FOLDER is read-only: the document is only in the log",
     [](installer_run& r) {
         r.options.private_mounts = true;
         const std::string folder = r.temp;
         r.options.prepare = [folder] { bind_read_only(folder); };
     },
     1,
     {"error: " + cannot_write},
     {cannot_write},
     document_kind::json,
     false,
     posted::nothing,
     nullptr},
    unread_template(
        "message template missing", [](installer_run& r) { fs::remove(r.temp + message_template); },
        "message", "No such file or directory"),
    unread_template(
        "payload template missing", [](installer_run& r) { fs::remove(r.temp + payload_template); },
        "payload", "No such file or directory"),
    unread_template(
        "message template is a folder",
        [](installer_run& r) { put_folder_in_place_of(r.temp + message_template); }, "message",
        "Is a directory"),
    unread_template(
        "message template is a named pipe that nobody writes",
        [](installer_run& r) {
            fs::remove(r.temp + message_template);
            if (mkfifo((r.temp + message_template).c_str(), 0644) != 0)
                throw std::runtime_error("mkfifo failed");
            r.options.time_limit_seconds = 60;  // a read that waited would hang the run
        },
        "message", "it is a named pipe, not a file"),
    unread_template(
        "payload template is a folder",
        [](installer_run& r) { put_folder_in_place_of(r.temp + payload_template); }, "payload",
        "Is a directory"),
    // An empty template is no refusal: it fills to the empty text.
    {"message template empty: the payload carries an empty message",
     [](installer_run& r) { write_text_file(r.temp + message_template, ""); },
     0,
     {sent},
     {},
     document_kind::not_json,
     true,
     posted::by_curl,
     nullptr},
    {"payload template empty: the document is empty",
     [](installer_run& r) { write_text_file(r.temp + payload_template, ""); },
     1,
     {"error: " + nothing_to_send},
     {nothing_to_send},
     document_kind::empty,
     false,
     posted::nothing,
     nullptr},
    {"message template not valid for the fill",
     [](installer_run& r) { write_text_file(r.temp + message_template, "{\"product_name\": %d}"); },
     1,
     {"error: " + nothing_to_send},
     {"prepare_user_stat_data: message template cannot be filled: conversion 1 at byte 17 (%d) needs a text",
      nothing_to_send},
     document_kind::empty,
     false,
     posted::nothing,
     nullptr},
    {"payload template not valid for the fill",
     [](installer_run& r) { write_text_file(r.temp + payload_template, "{\"timestamp\": \"%s\"}"); },
     1,
     {"error: " + nothing_to_send},
     {"prepare_user_stat_data: payload template cannot be filled: conversion 1 at byte 15 (%s) needs an "
      "integer",
      nothing_to_send},
     document_kind::empty,
     false,
     posted::nothing,
     nullptr},
};

// The texts with in_temp replaced by the run's TEMP_FOLDER.
std::vector<std::string> for_run(std::vector<std::string> texts, const std::string& temp) {
    for (std::string& text : texts)
        for (size_t at; (at = text.find(in_temp)) != std::string::npos;)
            text.replace(at, in_temp.size(), temp);
    return texts;
}

std::vector<std::string> error_records(const std::vector<log_record>& log) {
    std::vector<std::string> errors;
    for (const log_record& r : log)
        if (r.is_error) errors.push_back(r.text);
    return errors;
}

class Faults : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

// Claim: For each fault of the table (a tool missing from PATH, a closed
// port, a TEMP_FOLDER that is read-only or not private, a template missing,
// empty or refused by the fill) the log holds exactly the steps and errors
// that name it, the exit status is the case's, and the document is logged,
// written and posted exactly as far as the fault lets it: none is posted
// when there is none to send.
TEST_F(Faults, each_fault_ends_with_a_clear_log_the_right_status_and_nothing_lost) {
    for (const fault_case& c : fault_cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        r.args = {"--serve"};
        c.arrange(r);
        r.run();
        const std::vector<log_record> log = r.log();
        const std::string address = r.variables.count("INSTALL_STATISTICS_SERVER_ADDRESS")
                                        ? r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"]
                                        : receiver_url(r.result.out);
        ASSERT_NE(address, "") << r.result.out << r.result.err;

        EXPECT_EQ(r.result.status, c.status) << r.result.out << r.result.err;
        std::vector<std::string> steps = {"send_user_stat: backend URL is " + address};
        for (const std::string& step : for_run(c.steps, r.temp)) steps.push_back(step);
        EXPECT_EQ(sender_steps(log), steps);
        EXPECT_EQ(error_records(log), for_run(c.errors, r.temp));

        // The whole document is in the log, and in the file when it could be
        // written: the log only drops the line feed that ends it.
        const std::vector<std::string> payloads = logged_payloads(log);
        if (c.document == document_kind::none) {
            EXPECT_TRUE(payloads.empty());
            EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
            EXPECT_TRUE(received_requests(r.result.out).empty()) << r.result.out;
            continue;
        }
        ASSERT_EQ(payloads.size(), 1u);
        const std::string& logged = payloads[0];
        switch (c.document) {
            case document_kind::json:
                EXPECT_TRUE(nlohmann::json::accept(logged)) << logged;
                break;
            case document_kind::not_json:
                EXPECT_NE(logged, "");
                EXPECT_FALSE(nlohmann::json::accept(logged)) << logged;
                break;
            case document_kind::empty:
            case document_kind::none:
                EXPECT_EQ(logged, "");
                break;
        }
        std::string file = r.document();
        if (c.file_written) {
            ASSERT_TRUE(exists(r.temp + "/stat_data.json"));
            if (!file.empty() && file.back() == '\n') file.pop_back();
            EXPECT_EQ(file, logged);
        } else {
            EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
        }

        const std::vector<received> got = received_requests(r.result.out);
        switch (c.received) {
            case posted::nothing:
                EXPECT_TRUE(got.empty()) << r.result.out;
                break;
            case posted::by_curl:
                ASSERT_EQ(got.size(), 1u) << r.result.out;
                EXPECT_EQ(got[0].body, r.document());
                break;
            case posted::by_wget:
                ASSERT_EQ(got.size(), 1u) << r.result.out;
                EXPECT_EQ(got[0].body, r.document());
                break;
        }
        if (c.more) c.more(log);
    }
}

TEST_F(Faults, read_only_temp_folder_with_an_older_document_posts_nothing) {
    // The document file still holds an earlier run's document; posting it
    // would send that run's statistics as this one's.
    installer_run r;
    const std::string older = "{\"from\": \"an earlier run\"}";
    write_text_file(r.temp + "/stat_data.json", older);
    r.args = {"--serve"};
    r.options.private_mounts = true;
    const std::string folder = r.temp;
    r.options.prepare = [folder] { bind_read_only(folder); };
    r.run();
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    const std::string refusal = "send_user_stat: cannot write " + r.temp + "/stat_data.json, nothing is sent";
    EXPECT_EQ(sender_steps(r.log()),
              (std::vector<std::string>{"send_user_stat: backend URL is " + receiver_url(r.result.out),
                                        "error: " + refusal}));
    EXPECT_EQ(error_records(r.log()), std::vector<std::string>{refusal});
    EXPECT_EQ(r.document(), older);
    const std::vector<std::string> payloads = logged_payloads(r.log());
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_TRUE(nlohmann::json::accept(payloads[0])) << payloads[0];
    EXPECT_TRUE(received_requests(r.result.out).empty()) << r.result.out;
}

TEST_F(Faults, silent_server_ends_the_call_within_the_tools_limits_and_reports_failure) {
    installer_run r;
    const std::string accepted = serve_silently(r);
    // Only a guard against a hang: the tools' own limits end the call well
    // before it (curl: 4 tries of at most 5 s; wget: 3 tries of 5 s).
    r.options.time_limit_seconds = 240;
    r.run();

    std::cout << "silent server: the call took " << r.result.seconds << " s\n";
    RecordProperty("call_seconds", std::to_string(r.result.seconds));
    ASSERT_FALSE(r.result.timed_out) << "killed after " << r.result.seconds << " s";
    EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
    const std::vector<log_record> log = r.log();
    EXPECT_EQ(sender_steps(log),
              (std::vector<std::string>{
                  "send_user_stat: backend URL is " + r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"],
                  exited("curl", 28), curl_failure, exited("wget", 4), wget_failure}));
    // The server did take the connections: it is silence, not refusal.
    const std::string accepted_lines = read_file(accepted);
    EXPECT_GE(std::count(accepted_lines.begin(), accepted_lines.end(), '\n'), 2) << accepted_lines;
    // wget's own words say why, in the failure line.
    EXPECT_NE(failure_output(log, "wget").find("Read error"), std::string::npos)
        << failure_output(log, "wget");
    std::string file = r.document();
    ASSERT_FALSE(file.empty());
    file.pop_back();
    EXPECT_EQ(logged_payloads(log), std::vector<std::string>{file});
}

// How many lines of the server's notes begin with the text.
size_t count_lines_starting(const std::string& notes, const std::string& start) {
    size_t count = 0;
    for (size_t at = 0; at < notes.size(); at = notes.find('\n', at) + 1) {
        if (notes.compare(at, start.size(), start) == 0) ++count;
        if (notes.find('\n', at) == std::string::npos) break;
    }
    return count;
}

TEST_F(Faults, an_http_error_answer_is_a_failure_of_each_tool) {
    struct row {
        const char* name;
        int status;
        // curl tries again after an answer of 408, 429, 500, 502, 503 and
        // 504 (--retry 3), and then fails with 22 (--fail); wget takes an
        // error answer as final and fails with 8.
        size_t curl_posts;
        size_t wget_posts;
    };
    const row cases[] = {
        {"404 (a mistyped address)", 404, 1, 1},
        {"500 (a broken server)", 500, 4, 1},
    };
    const int port = 8090;  // free: the namespace is the run's own
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/statistics";
        r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        const std::string requests = r.scratch / "requests";
        const int status = c.status;
        r.options.prepare = [port, status, requests] { answer_with_status(port, status, requests); };
        r.options.time_limit_seconds = 120;  // only a guard against a hang
        r.run();

        std::cout << "HTTP " << c.status << ": the call took " << r.result.seconds << " s\n";
        ASSERT_FALSE(r.result.timed_out);
        EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
        const std::vector<log_record> log = r.log();
        EXPECT_EQ(sender_steps(log),
                  (std::vector<std::string>{"send_user_stat: backend URL is " + address, exited("curl", 22),
                                            curl_failure, exited("wget", 8), wget_failure}));
        // curl's own words say what happened after each try; wget writes
        // what it got.
        std::string curl_words;
        for (size_t i = 0; i < c.curl_posts; ++i)
            curl_words += "curl: (22) The requested URL returned error: " + std::to_string(c.status) + "\n";
        EXPECT_EQ(failure_output(log, "curl"), curl_words);
        EXPECT_NE(failure_output(log, "wget").find("ERROR " + std::to_string(c.status)), std::string::npos)
            << failure_output(log, "wget");
        const std::string notes = read_file(requests);
        EXPECT_EQ(count_lines_starting(notes, "POST curl/"), c.curl_posts) << notes;
        EXPECT_EQ(count_lines_starting(notes, "POST Wget/"), c.wget_posts) << notes;
        EXPECT_EQ(count_lines_starting(notes, ""), c.curl_posts + c.wget_posts) << notes;
    }
}

}  // namespace
