/*
 * Hashes a body, parses it, and fills either the extracted columns or the reason there are none.
 * The parse keeps only the members the layout reads, and extract_record() then takes the fields
 * from that reduced document. The day is worked out on both paths, so a body that does not parse
 * still gets one.
 */
#include "collector/document/prepared_document.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "collector/counts/contributions.h"

namespace userstat_collector {
namespace {

// PostgreSQL's text refuses U+0000, which a JSON string may hold as \u0000:
// the columns get U+FFFD instead; the body keeps its bytes.
void replace_nul(std::optional<std::string>& text) {
    if (!text) return;
    std::string out;
    for (char c : *text) {
        if (c == '\0')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    *text = std::move(out);
}

}  // namespace

std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    // The size is passed because a digest may contain zero bytes, at which a plain C string would
    // end.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

prepared_document prepare_document(std::string body, std::int64_t received, const layout& where,
                                   const parse_limits& limits) {
    prepared_document out;
    // Must come before the body is moved into the result below.
    out.id = sha256_of(body);
    out.received = received;
    out.last_received = received;
    const layout read = members_read(where);
    parsed_body parsed = parse_body(body, limits, &read);
    out.body = std::move(body);
    if (parsed.document) {
        out.jsonb_accepts = parsed.jsonb_accepts;
        record fields = extract_record(*parsed.document, where);
        for (const text_column& text : text_columns) replace_nul(fields.*text.member);
        out.day = day_of(fields.timestamp, received);
        out.fields = std::move(fields);
    } else {
        // Never left empty here, since an empty parse_error marks a body that is JSON.
        out.parse_error = parsed.error.empty() ? "not JSON" : parsed.error;
        out.day = day_of(std::nullopt, received);
    }
    return out;
}

}  // namespace userstat_collector
