// Reading what a run left in the installer log: the records, the sender's
// steps and outcomes, and the lines the sender writes for each outcome.
#pragma once

#include <string>
#include <vector>

struct log_record {
    bool is_error;
    std::string text;
};

// The installer log as the host writes it: a record per "info: " or
// "error: " line, continued by lines that begin with "| ".
std::vector<log_record> read_log(const std::string& file);

// The sender's own records ("send_user_stat: ..."), error ones prefixed
// with "error: ".
std::vector<std::string> sender_lines(const std::vector<log_record>& log);

// The first line of each sender record between start and finish, without
// the payload line.
std::vector<std::string> sender_steps(const std::vector<log_record>& log);

// The same after the "backend URL" line: what became of the document.
std::vector<std::string> outcome_steps(const std::vector<log_record>& log);

// What the failure record of TOOL quotes of the transfer log; "(no failure
// line)" when the log has no record for TOOL.
std::string failure_output(const std::vector<log_record>& log, const std::string& tool);

// The document as the sender logged it after "send_user_stat: payload = ",
// for each call in call order. A line feed that ends the document is not in
// it: the log takes that one as the end of its record.
std::vector<std::string> logged_payloads(const std::vector<log_record>& log);

// The sender's records for each outcome of a tool.
inline const std::string curl_failure =
    "send_user_stat: Failed to send statistics data by curl.";  // first line
inline const std::string wget_failure =
    "send_user_stat: Failed to send statistics data by wget.";  // first line
inline const std::string sent = "send_user_stat: Statistics data was sent successfully";

// The sender's line for a tool that exited with a status other than 0.
inline std::string exited(const std::string& tool, int status) {
    return "send_user_stat: " + tool + " exited with status " + std::to_string(status);
}

// What curl -d @file posts of a file's text: every CR and LF byte dropped.
std::string as_curl_posts(const std::string& text);
