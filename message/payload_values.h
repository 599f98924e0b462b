// The payload's values from the facts the assembly gathered: which fact goes
// in which slot, and which of them are escaped or stand as null first.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "message/template_values.h"

struct payload_facts {
    std::time_t timestamp = 0;
    std::string product_name;  // already escaped, as the message carries it
    std::string suite_version;
    std::string platform;
    std::optional<std::string> release_text;  // the distribution's, nullopt when it gave none
    std::string arch_bits;
    std::string source;
    std::string installed_products;  // empty when the machine has none
    std::string message;             // the filled message, a JSON object
};

fill_values<payload_slot> payload_values(const payload_facts& facts);
