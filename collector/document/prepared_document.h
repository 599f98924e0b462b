// A received body made ready for the store, outside the writer's lock: its
// identity, the parse and the extracted columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "collector/counts/contributions.h"
#include "collector/document/body_parse.h"
#include "collector/layout/layout.h"
#include "collector/layout/record.h"

namespace userstat_collector {

struct prepared_document {
    std::string id;  // SHA-256 of the body, 32 bytes
    std::string body;
    std::int64_t received = 0;  // seconds since the epoch
    // A copy from another store brings its posts and last time; a request is
    // one post.
    std::int64_t posts = 1;
    std::int64_t last_received = 0;
    std::string parse_error;  // empty when the body is JSON
    bool jsonb_accepts = false;
    std::optional<record> fields;  // set when the body is JSON
    std::string day;
};

std::string sha256_of(const std::string& bytes);

prepared_document prepare_document(std::string body, std::int64_t received, const layout& where,
                                   const parse_limits& limits = {});

}  // namespace userstat_collector
