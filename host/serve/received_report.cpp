// The receiver's report: the raw bodies and what a JSON parser makes of them.
#include "host/serve/received_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "template_layout/json_fault.h"

namespace userstat_host {
namespace {

using userstat_template_layout::json_fault_reader;
using userstat_template_layout::read_json;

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

// One pass of the parser that builds nothing: it finds the first error with
// its place, stops at the nesting limit (so that neither the parse nor the
// pretty print can exhaust the stack) and notes keys repeated in one object.
class checking_pass : public json_fault_reader<json> {
  public:
    using json_fault_reader<json>::json_fault_reader;
    bool too_deep = false;
    std::vector<std::string> repeated;

    bool start_object(std::size_t) override {
        keys_per_object_.emplace_back();
        return enter();
    }
    bool key(string_t& key) override {
        if (!keys_per_object_.back().insert(key).second) repeated.push_back(key);
        return true;
    }
    bool end_object() override {
        keys_per_object_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override {
        --depth_;
        return true;
    }

  private:
    bool enter() {
        if (++depth_ <= deepest_json_nesting) return true;
        too_deep = true;
        return false;
    }
    size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_per_object_;
};

// The offset of the first '[' or '{' outside strings that opens a level
// deeper than the limit. Used once the parser has stopped there, so the
// text before it is known to be valid and a plain scan agrees with it.
size_t offset_of_first_too_deep(const std::string& text) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest_json_nesting) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

}  // namespace

std::string describe_json(const std::string& body) {
    checking_pass check(body);
    if (!read_json(body, check)) {
        if (check.too_deep)
            return "JSON: not checked: the array or object at " +
                   location_of(body, offset_of_first_too_deep(body)) + " is nested deeper than " +
                   std::to_string(deepest_json_nesting) + " levels\n";
        return "JSON: not valid at " + location_of(body, check.fault->offset) + ": " + check.fault->reason +
               "\n";
    }
    // The check passed, so this parse cannot fail, and its depth is bounded.
    const json document = json::parse(body);
    std::string out = "JSON: valid\n";
    for (const std::string& key : check.repeated)
        out += "JSON: warning: the key \"" + key + "\" appears more than once in one object\n";
    return out + document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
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
