/*
 * Turns the host's printed report back into values the tests can compare. One position moves
 * through the text: each labelled line is checked and stepped over, while the body is cut out by
 * its stated length. The temporary folder and the receiver's URL are found by the fixed text in
 * front of them.
 */
#include "tests/integration/harness/host_output.h"

#include <stdexcept>

std::vector<received> received_requests(const std::string& out) {
    std::vector<received> requests;
    size_t at = out.find("\nreceived ");
    if (at == std::string::npos) return requests;
    auto take_line = [&](const std::string& prefix) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        // A report that departs from the expected order throws here, with the line that was found.
        if (line.rfind(prefix, 0) != 0 || end == std::string::npos)
            throw std::runtime_error("expected '" + prefix + "' in the report, got '" + line + "'");
        at = end + 1;
        return line.substr(prefix.size());
    };
    ++at;
    take_line("received ");
    while (out.compare(at, 8, "request ") == 0) {
        received r;
        std::string request_line = take_line("request ");
        std::string method_and_path = request_line.substr(request_line.find(": ") + 2);
        r.method = method_and_path.substr(0, method_and_path.find(' '));
        r.path = method_and_path.substr(method_and_path.find(' ') + 1);
        r.content_type = take_line("content type: ");
        // stoul stops at the first non-digit, so the text after the number does no harm. The body
        // is taken by this length because it may hold line feeds itself.
        size_t length = std::stoul(take_line("body ("));
        r.body = out.substr(at, length);
        at += length + 1;  // the body, then the line feed that ends it
        r.json_verdict = take_line("JSON: ");
        requests.push_back(r);
        // Past the pretty print and any warnings: the next request, unless
        // the host's closing lines come first.
        size_t next = out.find("\nrequest ", at - 1);
        size_t end = out.find("\nuserstat-host: ", at - 1);
        if (next == std::string::npos || (end != std::string::npos && end < next)) break;
        at = next + 1;
    }
    return requests;
}

namespace {

std::string host_line_value(const std::string& out, const std::string& marker) {
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace

std::string temporary_folder(const std::string& out) {
    return host_line_value(out, "userstat-host: temporary folder ");
}

std::string receiver_url(const std::string& out) {
    return host_line_value(out, "userstat-host: receiver listening on ");
}
