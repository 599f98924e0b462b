// A request as the collector's handlers see it, once the edge has read it
// whole and checked its framing, and the answer they give.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace userstat_collector {

struct http_request {
    std::string method;
    std::string target;                              // as sent: the path and the query
    std::string path;                                // the target before any '?', not decoded
    std::multimap<std::string, std::string> params;  // the query, decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string remote_address;
    int remote_port = 0;

    // The first header of that name, compared without case; empty if none.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    bool has_param(const std::string& name) const;
    // The first value of the parameter; empty if none.
    std::string param(const std::string& name) const;
};

struct http_response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // For the request's log line: what became of the body (stored,
    // not-stored) and how many bytes of it were taken; "-" and the body's
    // size when left as they are.
    std::string outcome = "-";
    std::size_t body_bytes = 0;
    bool logged = true;  // false: the handler accounts for it in a log line of its own

    void set_header(const std::string& name, const std::string& value);
    bool has_header(const std::string& name) const;
    void set_content(std::string text, const std::string& content_type);
    void set_redirect(const std::string& location, int redirect_status);
};

// name=value pairs joined by '&', each percent-decoded and with '+' as a
// space, as a query or an HTML form sends them. A pair without '=' has an
// empty value.
std::multimap<std::string, std::string> form_parameters(const std::string& text);

}  // namespace userstat_collector
