// Setting the payload's slots. The release text and the product list are
// machine texts, so they are escaped here; a missing one becomes the JSON
// literal null, which a template writes outside quotes.
#include "message/payload_values.h"

#include "message/json_escape.h"

namespace {

const char absent[] = "null";

// Every document is sent for an installation, whatever the run's mode.
const char action[] = "install";

}  // namespace

fill_values<payload_slot> payload_values(const payload_facts& facts) {
    fill_values<payload_slot> values(payload_value_list());
    values.set(payload_slot::timestamp, facts.timestamp);
    values.set(payload_slot::product_name, facts.product_name);
    values.set(payload_slot::action, std::string(action));
    values.set(payload_slot::suite_version, facts.suite_version);
    values.set(payload_slot::platform, facts.platform);
    values.set(payload_slot::platform_details,
               facts.release_text ? StringToJSON(*facts.release_text) : std::string(absent));
    values.set(payload_slot::arch_bits, facts.arch_bits);
    values.set(payload_slot::source, facts.source);
    values.set(payload_slot::installed_products, facts.installed_products.empty()
                                                     ? std::string(absent)
                                                     : StringToJSON(facts.installed_products));
    values.set(payload_slot::message, facts.message);
    return values;
}
