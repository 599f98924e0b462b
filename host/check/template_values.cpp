// The values of both templates as the plug-in gives them, with the samples
// that the template checker fills in.
#include "host/check/template_values.h"

#include <ctime>
#include <optional>

#include "host/run/text_services.h"
#include "machine/cpu_record.h"
#include "message/fact_rules.h"
#include "message/json_escape.h"
#include "message/message_values.h"
#include "message/payload_values.h"

namespace userstat_host {
namespace {

// Samples of what the plug-in finds on a machine: a processor, a release
// text with the slashes and line feeds that real ones have, two products.
const char sample_caption[] = "GenuineIntel Family 6 Model 85 Stepping 7";
const char sample_model_name[] = "Intel(R) Xeon(R) Gold 6230 CPU @ 2.10GHz";
const char sample_release[] =
    "PRETTY_NAME=Debian GNU/Linux 12 (bookworm)\nNAME=Debian GNU/Linux\nVERSION_ID=12\n"
    "HOME_URL=https://www.debian.org/\n";
const char sample_products[] = "KCC_2026.0.1;KMX_2025.2;";
// A fixed time instead of the clock keeps the sample document the same from one run to the next.
const std::time_t sample_timestamp = 1767225600;  // 2026-01-01 00:00:00 UTC

// Where each escaped field stands in the value lists.
constexpr size_t message_product_name = static_cast<size_t>(message_slot::product_name);
constexpr size_t message_cpu_record = static_cast<size_t>(message_slot::cpu_info);
constexpr size_t payload_product_name = static_cast<size_t>(payload_slot::product_name);
constexpr size_t payload_platform_details = static_cast<size_t>(payload_slot::platform_details);
constexpr size_t payload_installed_products = static_cast<size_t>(payload_slot::installed_products);

// The checker's values: the list's names and kinds, each with the value
// that the plug-in's own fill values give for the sample facts.
std::vector<template_value> from_list(const std::vector<template_value_entry>& list,
                                      const std::vector<fill_value>& samples) {
    std::vector<template_value> values;
    // Names and samples are paired by slot alone, so both lists must keep one order. With fewer
    // samples than entries, at() throws instead of reading past the end; surplus samples would be
    // dropped silently.
    for (size_t slot = 0; slot < list.size(); ++slot)
        values.push_back({list[slot].key, list[slot].name, list[slot].kind, samples.at(slot)});
    return values;
}

// An unset variable and one set to nothing both give the empty text here; a caller that must tell
// them apart uses is_set or set_variable.
std::string variable(const variable_map& variables, const std::string& name) {
    auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
}

bool is_set(const variable_map& variables, const std::string& name) { return variables.count(name) != 0; }

std::optional<std::string> set_variable(const variable_map& variables, const std::string& name) {
    if (!is_set(variables, name)) return std::nullopt;
    return variable(variables, name);
}

// The product name by the plug-in's rule, with this program's stand-ins for
// the installer's text services.
std::string product_name(const variable_map& variables) {
    // The lambdas hold `variables` by reference, which is enough because `installer` is used up
    // within this call. A reference to an unset variable expands to the empty text.
    const text_services installer = {
        [&](const std::string& text) {
            return expand_references(text,
                                     [&](const std::string& name) { return variable(variables, name); });
        },
        replace_all,
    };
    // The choice of variable depends on whether SUITE_NAME_MULTILINE is set, not on its text: set
    // but empty still counts as set.
    return shaped_product_name(
        variable(variables, product_name_variable(is_set(variables, "SUITE_NAME_MULTILINE"))), installer);
}

// Repeats the 16-byte pattern until the size is reached, then cuts off the surplus: size 20 builds
// 32 bytes and keeps 20, while 4096 is exactly 256 repeats. The pattern holds quotes and a
// backslash, so the text grows further when it is escaped.
std::string long_text(size_t size) {
    static const char pattern[] = "Kova \"Studio\" \\ ";
    std::string text;
    while (text.size() < size) text += pattern;
    text.resize(size);
    return text;
}

// The text is kept raw, since the fields do not all escape it in the same place. `utf8` decides
// how check_hostile_documents reports a break: false leads to a single note instead of a warning
// for the field.
struct hostile_text {
    const char* what;
    std::string raw;
    bool utf8;
};

std::vector<hostile_text> hostile_texts() {
    std::string controls = "Kova";
    // Adds the 31 bytes 0x01 to 0x1F; the zero byte is left out.
    for (char byte = 1; byte < 0x20; ++byte) controls += byte;
    controls += "\x7F Studio";
    // The backslash text ends in a backslash, which would swallow a closing quote if it went in
    // unescaped. The last text is split after \xE9 because the d that follows is a hex digit and
    // would be read as part of the escape.
    return {
        {"quotes", "Kova \"Studio\" \"2026\"", true},
        {"backslashes", "C:\\Kova\\Studio\\", true},
        {"control bytes", controls, true},
        {"a long text", long_text(4096), true},
        {"bytes that are not UTF-8",
         "Kova Studio \xE9"
         "dition \xFF",
         false},
    };
}

}  // namespace

std::string describe_role(value_role role) {
    switch (role) {
        case value_role::escaped_text:
            return "text, escaped by the plug-in";
        case value_role::plugin_word:
            return "text, a word or number of the plug-in's own";
        case value_role::installer_text:
            return "text, the installer's, escaped by the fill where it stands inside a JSON string";
        case value_role::number_text:
            return "text of digits";
        case value_role::json_object:
            return "a JSON object, inserted as it is";
        case value_role::integer:
            return "integer";
    }
    // Reached only by a value that no case names. The switch has no default, so a compiler that
    // checks enum switches can point out a kind added later.
    return "";
}

std::vector<template_value> message_values(const variable_map& variables) {
    message_facts facts;
    facts.product_name = product_name(variables);
    facts.mode = run_mode_of(is_set(variables, "download_only"), variable(variables, "KOVA_MODE"));
    facts.install_status = "success";
    facts.installer_mode = "online";
    facts.ui_mode = "gui";
    facts.lang = variable(variables, "LANG");
    facts.machine_code = "HQ4T";
    facts.cpu_info = cpu_record(sample_caption, sample_model_name);
    facts.current_dialog = or_not_available(variable(variables, "CURRENT_DIALOG"));
    facts.visited_dialogs = variable(variables, "KOVA_USER_STAT_VISITED_DIALOGS");
    facts.units_retcodes = variable(variables, "KOVA_USER_STAT_UNITS_RETCODES");
    facts.prereqs = variable(variables, "KOVA_USER_STAT_PREREQS");
    facts.install_time = "183";
    // Passes on whether the variable is set at all, which the plain lookup would lose.
    facts.download_time = download_time_of(set_variable(variables, "KOVA_USER_STAT_DOWNLOAD_TIME"));
    facts.integration_type = or_not_available(variable(variables, "KOVA_USER_STAT_ECLIPSE_INTEGRATION_TYPE"));
    // The leading :: is needed: without it the name would find this function, which takes
    // variables, not facts.
    return from_list(message_value_list(), ::message_values(facts).values());
}

std::vector<template_value> payload_values(const variable_map& variables) {
    payload_facts facts;
    facts.timestamp = sample_timestamp;
    facts.product_name = product_name(variables);
    facts.suite_version = variable(variables, "SUITE_VERSION");
    facts.platform = variable(variables, "KOVA_PLATFORM");
    facts.release_text = sample_release;
    facts.arch_bits = "64";
    facts.source = "external";
    facts.installed_products = sample_products;
    // The message must stay the last value, because fill_document and check_documents write over
    // the back of this list.
    return from_list(payload_value_list(), ::payload_values(facts).values());
}

// Each set is a copy of the typical values with one field changed, so a document that breaks can
// be blamed on that field. Five texts for four fields give 20 sets, grouped by text; the checker
// picks out a field's sets by comparing `field`.
std::vector<hostile_values> hostile_value_sets(const variable_map& variables) {
    std::vector<fill_value> message;
    for (const template_value& value : message_values(variables)) message.push_back(value.sample);
    std::vector<fill_value> payload;
    for (const template_value& value : payload_values(variables)) payload.push_back(value.sample);

    std::vector<hostile_values> sets;
    for (const hostile_text& text : hostile_texts()) {
        const std::string escaped = StringToJSON(text.raw);
        hostile_values product{"product name", text.what, text.utf8, message, payload};
        // The product name stands in both lists, so both are changed together, as one installation
        // would give the same name to both templates.
        product.message[message_product_name] = escaped;
        product.payload[payload_product_name] = escaped;
        hostile_values cpu{"CPU record", text.what, text.utf8, message, payload};
        // cpu_record gets the raw text, just as message_values gives it the plain model name; only
        // the model name turns hostile, the caption stays the sample.
        cpu.message[message_cpu_record] = cpu_record(sample_caption, text.raw);
        hostile_values details{"platform details", text.what, text.utf8, message, payload};
        details.payload[payload_platform_details] = escaped;
        hostile_values products{"installed products", text.what, text.utf8, message, payload};
        products.payload[payload_installed_products] = escaped;
        // Going through pointers lets each set be moved; a braced list of the sets themselves
        // would copy them, value lists included. The four are built anew for each text, so the
        // moved-from ones are not read again.
        for (hostile_values* set : {&product, &cpu, &details, &products}) sets.push_back(std::move(*set));
    }
    return sets;
}

}  // namespace userstat_host
