/*
 * Reads the installer log back into records and picks out what the tests compare. The filters
 * build on each other: sender_lines keeps the sender's records, sender_steps cuts them to first
 * lines without payload, start and finish, and outcome_steps also drops a leading backend URL. The
 * other two searches work on the full records, since a payload or a tool's output can run over
 * several lines.
 */
#include "tests/integration/harness/installer_log.h"

#include <sstream>
#include <stdexcept>

#include "tests/support/files.h"

std::vector<log_record> read_log(const std::string& file) {
    std::vector<log_record> records;
    std::istringstream in(read_file(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("info: ", 0) == 0) {
            records.push_back({false, line.substr(6)});
        } else if (line.rfind("error: ", 0) == 0) {
            records.push_back({true, line.substr(7)});
        } else if (line.rfind("| ", 0) == 0 && !records.empty()) {
            // Undoes the continuation mark, so the record has its inner line feeds again. A
            // continuation before the first record belongs to nothing and throws.
            records.back().text += "\n" + line.substr(2);
        } else {
            throw std::runtime_error("not a log line: '" + line + "'");
        }
    }
    return records;
}

std::vector<std::string> sender_lines(const std::vector<log_record>& log) {
    std::vector<std::string> lines;
    for (const log_record& r : log)
        if (r.text.rfind("send_user_stat: ", 0) == 0) lines.push_back((r.is_error ? "error: " : "") + r.text);
    return lines;
}

std::vector<std::string> sender_steps(const std::vector<log_record>& log) {
    std::vector<std::string> steps;
    for (const std::string& line : sender_lines(log)) {
        std::string head = line.substr(0, line.find('\n'));
        if (head.rfind("send_user_stat: payload = ", 0) == 0) continue;
        // Error lines carry "error: " in front, so they match none of these texts and stay in the
        // list.
        if (head == "send_user_stat: start" || head == "send_user_stat: finish") continue;
        steps.push_back(head);
    }
    return steps;
}

std::vector<std::string> outcome_steps(const std::vector<log_record>& log) {
    std::vector<std::string> steps = sender_steps(log);
    if (!steps.empty() && steps.front().rfind("send_user_stat: backend URL is ", 0) == 0)
        steps.erase(steps.begin());
    return steps;
}

std::string failure_output(const std::vector<log_record>& log, const std::string& tool) {
    const std::string marker = "\n " + tool + " command output: '";
    for (const log_record& r : log) {
        size_t at = r.text.find(marker);
        if (at == std::string::npos) continue;
        at += marker.size();
        // The output runs to the end of the record, so quotes and line feeds inside it are kept.
        return r.text.substr(at, r.text.size() - at - 1);  // without the closing quote
    }
    return "(no failure line)";
}

std::vector<std::string> logged_payloads(const std::vector<log_record>& log) {
    const std::string head = "send_user_stat: payload = ";
    std::vector<std::string> payloads;
    for (const log_record& r : log)
        if (r.text.rfind(head, 0) == 0) payloads.push_back(r.text.substr(head.size()));
    return payloads;
}

// curl -d @file leaves out carriage returns and line feeds when it reads the file; this gives the
// same body for comparison.
std::string as_curl_posts(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}
