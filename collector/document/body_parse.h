// What "parses" means for a posted body: JSON as nlohmann-json reads it, with
// limits of the collector's own, so that every body is either a document or
// a kept body with the reason it is not one.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "collector/layout/layout.h"

namespace userstat_collector {

struct parse_limits {
    std::size_t max_depth = 64;  // the shipped layout needs 2
};

struct parsed_body {
    std::optional<nlohmann::json> document;  // set when the body parses
    std::string error;                       // why it does not, when it does not
    // False when PostgreSQL's jsonb would refuse the document although it
    // parses here: a string or key that holds U+0000.
    bool jsonb_accepts = false;
};

// With `keep`, the document holds only the members that layout reads (and
// the objects and arrays on the way to them); the whole body is checked all
// the same.
parsed_body parse_body(const std::string& body, const parse_limits& limits = {},
                       const layout* keep = nullptr);

}  // namespace userstat_collector
