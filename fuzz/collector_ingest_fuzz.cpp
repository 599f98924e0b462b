// Fuzzes the collector's ingest path: the body parse, the member extraction
// with the shipped and a nested layout, and what the document adds to the
// aggregates. Properties:
//  - a body either parses or has a reason, in printable ASCII;
//  - a parsed body dumps to JSON that parses back to the same value;
//  - the identity is 32 bytes and the day a YYYY-MM-DD;
//  - no extracted column holds a zero byte (PostgreSQL's text refuses it).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "collector/counts/contributions.h"
#include "collector/document/body_parse.h"
#include "collector/document/prepared_document.h"
#include "collector/layout/layout.h"

using namespace userstat_collector;

namespace {

const layout& nested_layout() {
    static const layout nested =
        layout_from_template_texts(
            R"({%.0s "run": {"status": "%s", "mode": "%s", "installer": "%s", "ui": "%s", "lang": "%s"},
            "machine": ["%s", "%s"], "dialogs": {"current": "%s", "visited": "%s"}, "u": "%s", "p": "%s",
            "times": {"install": "%s", "download": "%s"}, "e": "%s"})",
            R"({"at": %d, "product": {"name": "%s", "action": "%s", "version": "%s"},
            "platform": ["%s", "%s", %s], "network": "%s", "installed": "%s", "installation": %s})")
            .value.value();
    return nested;
}

void check(bool holds) {
    if (!holds) std::abort();
}

void check_text(const std::optional<std::string>& text) {
    if (text) check(text->find('\0') == std::string::npos);
}

void check_document(const prepared_document& d) {
    check(d.id.size() == 32);
    check(d.day.size() == 10 && d.day[4] == '-' && d.day[7] == '-');
    if (!d.fields) {
        check(!d.parse_error.empty());
        for (unsigned char c : d.parse_error) check(c >= 0x20 && c < 0x7f);
        return;
    }
    const record& r = *d.fields;
    for (const text_column& text : text_columns) check_text(r.*text.member);
    aggregate_deltas deltas;
    add_document(deltas, d.day, &r);
    add_repeats(deltas, d.day, &r, 2);
    check(!deltas.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    parsed_body parsed = parse_body(body);
    if (parsed.document) {
        std::string again = parsed.document->dump();
        parsed_body reparsed = parse_body(again);
        check(reparsed.document && *reparsed.document == *parsed.document);
    } else {
        check(!parsed.error.empty());
    }
    check_document(prepare_document(body, 1798761600, shipped_layout()));
    check_document(prepare_document(body, 0, nested_layout()));
    return 0;
}
