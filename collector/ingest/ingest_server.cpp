#include "collector/ingest/ingest_server.h"

#include <strings.h>

#include <chrono>
#include <ctime>

#include "collector/ingest/body_encoding.h"
#include "collector/ingest/request_memory.h"

namespace userstat_collector {
namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

http_response answer(int status, const char* text, const char* outcome) {
    http_response res;
    res.status = status;
    res.set_content(text, "text/plain");
    res.outcome = outcome;
    return res;
}

}  // namespace

http_handler ingest_handler(const ingest_settings& settings, const layout& where, group_writer& writer) {
    parse_limits limits;
    limits.max_depth = settings.max_depth;
    return
        [&writer, &where, path = settings.path, limits](std::shared_ptr<http_request> req, http_reply reply) {
            if (req->path != path) return reply(answer(404, "not found\n", "-"));
            if (req->method != "POST") {
                http_response res = answer(405, "only POST here\n", "-");
                res.set_header("Allow", "POST");
                return reply(std::move(res));
            }
            // The edge has read the body whole, within the size and time limits;
            // without a length or chunks an HTTP/1.1 request has none.
            if (req->body.empty()) {
                http_response res = answer(400, "empty body\n", "not-stored");
                res.set_header("Connection", "close");
                return reply(std::move(res));
            }
            std::size_t bytes = req->body.size();
            auto document = std::make_shared<prepared_document>(
                prepare_document(std::move(req->body), now_seconds(), where, limits));
            int wait = writer.seconds_until_reached();  // for a store not reached yet
            writer.store(std::move(document), [reply = std::move(reply), bytes, wait](store_status status) {
                http_response res;
                switch (status) {
                    case store_status::stored:
                        res = answer(200, "stored\n", "stored");
                        break;
                    case store_status::unavailable:
                        // No Retry-After: the plug-in's tools retry at once.
                        res = answer(503, "store unavailable\n", "not-stored");
                        break;
                    case store_status::failed:
                        res = answer(500, "store failed\n", "not-stored");
                        break;
                    case store_status::not_reached:
                        // Not reached since the start: a retry before the
                        // writer's next attempt cannot succeed.
                        res = answer(503, "store not reached yet\n", "not-stored");
                        res.set_header("Retry-After", std::to_string(wait));
                        break;
                }
                res.body_bytes = bytes;
                reply(std::move(res));
            });
        };
}

header_check ingest_header_check(const ingest_settings& settings) {
    return [path = settings.path, limit = settings.body_limit](const http_request& req) {
        header_verdict verdict;
        if (req.path != path || req.method != "POST") return verdict;  // the handler answers
        for (const auto& [name, value] : req.headers)
            if (strcasecmp(name.c_str(), "Content-Encoding") == 0 && !is_identity_encoding(value)) {
                verdict.status = 415;
                verdict.reason = "only bodies without a content encoding";
                return verdict;
            }
        // Tried without waiting: the edge tries again until the deadline.
        memory_budget::ticket share = reserve_request_memory(
            expected_body_bytes(req.header("Content-Length"), limit), std::chrono::steady_clock::now());
        if (!share) {
            verdict.wait = true;
            return verdict;
        }
        verdict.hold = std::make_shared<memory_budget::ticket>(std::move(share));
        return verdict;
    };
}

}  // namespace userstat_collector
