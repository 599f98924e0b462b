// The receiver's report: the raw bodies and what a JSON parser makes of them.
#include "host/received_report.h"

#include <nlohmann/json.hpp>
#include <set>

namespace userstat_host {
namespace {

using json = nlohmann::ordered_json;  // ordered: the pretty print keeps the template's key order

std::string location_of(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "byte offset " + std::to_string(offset) + " (line " + std::to_string(line) + ", column " +
           std::to_string(column) + ")";
}

// nlohmann's message without its "[json.exception.parse_error.101] parse
// error at line 1, column 2: " prefix, since the location is given already.
std::string parse_error_reason(const std::string& what) {
    size_t colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

std::string describe_json(const std::string& body) {
    std::vector<std::set<std::string>> keys_per_object;
    std::vector<std::string> repeated;
    json::parser_callback_t note_keys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) keys_per_object.emplace_back();
        if (event == json::parse_event_t::object_end && !keys_per_object.empty()) keys_per_object.pop_back();
        if (event == json::parse_event_t::key && !keys_per_object.empty() &&
            !keys_per_object.back().insert(parsed.get<std::string>()).second)
            repeated.push_back(parsed.get<std::string>());
        return true;
    };
    try {
        json document = json::parse(body, note_keys);
        std::string out = "JSON: valid\n";
        for (const std::string& key : repeated)
            out += "JSON: warning: the key \"" + key + "\" appears more than once in one object\n";
        return out + document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    } catch (const json::parse_error& e) {
        // e.byte counts from 1 and points at the character that broke the parse.
        size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        return "JSON: not valid at " + location_of(body, offset) + ": " + parse_error_reason(e.what()) + "\n";
    }
}

std::string describe_requests(const std::vector<received_request>& requests) {
    std::string out =
        "received " + std::to_string(requests.size()) + (requests.size() == 1 ? " request\n" : " requests\n");
    for (size_t i = 0; i < requests.size(); ++i) {
        const received_request& r = requests[i];
        out += "request " + std::to_string(i + 1) + ": " + r.method + " " + r.path + "\n";
        out += "content type: " + (r.content_type.empty() ? std::string("(none)") : r.content_type) + "\n";
        out += "body (" + std::to_string(r.body.size()) + " bytes):\n" + r.body + "\n";
        out += describe_json(r.body);
    }
    return out;
}

}  // namespace userstat_host
