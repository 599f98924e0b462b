#include "collector/ingest/ingest_server.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <optional>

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

// The answer once the store has decided, by what it decided.
struct store_answer {
    store_status status;
    int code;
    const char* text;
    const char* outcome;
};

constexpr store_answer store_answers[] = {
    {store_status::stored, 200, "stored\n", "stored"},
    // No Retry-After: the plug-in's tools retry at once.
    {store_status::unavailable, 503, "store unavailable\n", "not-stored"},
    // Not reached since the start: a retry before the writer's next attempt
    // cannot succeed, so this one says when (Retry-After).
    {store_status::not_reached, 503, "store not reached yet\n", "not-stored"},
    {store_status::failed, 500, "store failed\n", "not-stored"},
};

http_response answer_of(store_status status) {
    const store_answer* row =
        std::find_if(std::begin(store_answers), std::end(store_answers),
                     [status](const store_answer& each) { return each.status == status; });
    // Every status has its row; were one left out, the last row (a failure)
    // would answer it.
    if (row == std::end(store_answers)) row = std::end(store_answers) - 1;
    return answer(row->code, row->text, row->outcome);
}

// The answer to a request that brings no document to store: another path,
// another method, or no body. Nothing for a post with a body.
std::optional<http_response> refusal_of(const http_request& req, const std::string& path) {
    if (req.path != path) return answer(404, "not found\n", "-");
    if (req.method != "POST") {
        http_response res = answer(405, "only POST here\n", "-");
        res.set_header("Allow", "POST");
        return res;
    }
    // The edge has read the body whole, within the size and time limits;
    // without a length or chunks an HTTP/1.1 request has none.
    if (req.body.empty()) {
        http_response res = answer(400, "empty body\n", "not-stored");
        res.set_header("Connection", "close");
        return res;
    }
    return std::nullopt;
}

}  // namespace

http_handler ingest_handler(const ingest_settings& settings, const layout& where, group_writer& writer) {
    parse_limits limits;
    limits.max_depth = settings.max_depth;
    return
        [&writer, &where, path = settings.path, limits](std::shared_ptr<http_request> req, http_reply reply) {
            if (std::optional<http_response> refusal = refusal_of(*req, path))
                return reply(std::move(*refusal));
            const std::size_t bytes = req->body.size();
            auto document = std::make_shared<prepared_document>(
                prepare_document(std::move(req->body), now_seconds(), where, limits));
            int wait = writer.seconds_until_reached();  // for a store not reached yet
            writer.store(std::move(document), [reply = std::move(reply), bytes, wait](store_status status) {
                http_response res = answer_of(status);
                if (status == store_status::not_reached) res.set_header("Retry-After", std::to_string(wait));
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
