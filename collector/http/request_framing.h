// The checks on a request's header that the HTTP parser leaves to the
// server: a body is framed by one length or by chunks and nothing else, and
// the request names one clean Host. Anything a proxy in front might read
// another way is refused, so that the two can never disagree on where a
// request ends.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <string>

namespace userstat_collector {

struct framing_verdict {
    int status = 0;  // 0: the request may go on
    std::string reason;
};

framing_verdict check_framing(const boost::beast::http::fields& header, std::size_t max_header_count);

}  // namespace userstat_collector
