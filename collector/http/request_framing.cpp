#include "collector/http/request_framing.h"

#include <strings.h>

#include <algorithm>

namespace userstat_collector {

namespace http = boost::beast::http;

framing_verdict check_framing(const http::fields& header, std::size_t max_header_count) {
    if (static_cast<std::size_t>(std::distance(header.begin(), header.end())) > max_header_count)
        return {431, "too many header fields"};
    // The parser reads a coding list whose last member is chunked as chunked
    // and anything else as no body: only "chunked" alone is one reading.
    auto codings = header.equal_range(http::field::transfer_encoding);
    if (codings.first != codings.second) {
        if (std::next(codings.first) != codings.second ||
            strcasecmp(std::string(codings.first->value()).c_str(), "chunked") != 0)
            return {400, "Transfer-Encoding other than chunked"};
    }
    auto hosts = header.equal_range(http::field::host);
    if (hosts.first == hosts.second) return {400, "no Host"};
    if (std::next(hosts.first) != hosts.second) return {400, "more than one Host"};
    auto host = hosts.first->value();
    if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x21 || c == 0x7f; }))
        return {400, "a Host with a control character or blank"};
    return {};
}

}  // namespace userstat_collector
