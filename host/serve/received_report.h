// What the receiver recorded, written out for the user after the call, with
// each body checked as JSON.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace userstat_host {

struct received_request {
    std::string method;
    std::string path;  // with its query, as sent
    std::string content_type;
    std::string body;
};

// Arrays and objects nested deeper than this are not parsed: a document
// for the statistics server has two or three levels, and a hostile body of
// a million brackets must not exhaust the stack of this program.
constexpr size_t deepest_json_nesting = 256;

// The JSON check of one body: "JSON: valid" and the document pretty-printed,
// or "JSON: not valid at byte offset N (line L, column C): why" for any
// parse problem (a number that does not fit a double included), or "JSON:
// not checked: ..." at the first array or object deeper than the limit.
// Repeated keys in one object are reported too, since a parser keeps only
// one of them.
std::string describe_json(const std::string& body);

// The whole report: the number of requests, then for each one its method,
// path, content type, the body behind "body (N bytes):" (exactly N bytes,
// then a line feed) and the JSON check.
std::string describe_requests(const std::vector<received_request>& requests);

}  // namespace userstat_host
