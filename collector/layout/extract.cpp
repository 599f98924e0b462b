/*
 * Turns a parsed document of any shape into a record, using the layout's pointer for each value
 * key. Extraction walks the shared text_columns table, looks up each member, converts it to text
 * and, where the column has a converter, passes the text through it. A missing or unusable member
 * leaves its column empty instead of failing the document. The reduced layout is built from the
 * same table, so the two stay in step when a column is added.
 */
#include <cstdint>
#include <vector>

#include "collector/layout/record.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// The pointer gives up its last token first, so each one goes in at the front: /message/mode
// becomes "message", "mode". The parameter is a copy, which leaves the layout's own pointer whole.
std::vector<std::string> tokens_of(json::json_pointer pointer) {
    std::vector<std::string> tokens;
    while (!pointer.empty()) {
        tokens.insert(tokens.begin(), pointer.back());
        pointer.pop_back();
    }
    return tokens;
}

// Walks the pointer by hand: json::at throws on a pointer through a scalar,
// and posted documents can have any shape.
const json* member_at(const json& document, const layout& where, const std::string& key) {
    auto found = where.find(key);
    if (found == where.end()) return nullptr;
    const json* member = &document;
    for (const std::string& token : tokens_of(found->second)) {
        if (member->is_object()) {
            auto next = member->find(token);
            if (next == member->end()) return nullptr;
            member = &*next;
        } else if (member->is_array()) {
            // Nine digits at most keep std::stoul within range, so it cannot throw; "-", signs and
            // names find nothing.
            if (token.empty() || token.size() > 9 ||
                token.find_first_not_of("0123456789") != std::string::npos)
                return nullptr;
            std::size_t index = std::stoul(token);
            if (index >= member->size()) return nullptr;
            member = &(*member)[index];
        } else {
            return nullptr;
        }
    }
    return member;
}

std::optional<std::string> text_at(const json& document, const layout& where, const std::string& key) {
    const json* member = member_at(document, where, key);
    // A JSON null counts as missing. Other values that are not strings become JSON text, so the
    // number 64 gives "64"; the replace handler keeps invalid UTF-8 from throwing.
    if (!member || member->is_null()) return std::nullopt;
    if (member->is_string()) return member->get<std::string>();
    return member->dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

layout members_read(const layout& where) {
    layout read;
    if (where.count(timestamp_key)) read.emplace(timestamp_key, where.at(timestamp_key));
    for (const text_column& text : text_columns)
        if (where.count(text.key)) read.emplace(text.key, where.at(text.key));
    return read;
}

std::optional<std::string> cpu_vendor_of(const std::string& cpu_record) {
    // With exceptions turned off, malformed text gives a discarded value, which is no object and
    // so takes the fallback below.
    json parsed = json::parse(cpu_record, nullptr, false);
    std::string caption;
    if (parsed.is_object() && parsed.contains("Caption") && parsed["Caption"].is_string()) {
        caption = parsed["Caption"].get<std::string>();
    } else {
        // A template may keep the record's escapes (a raw string), or a long
        // value may have cut it short: read the caption from the text itself.
        auto start = cpu_record.find("Caption");
        if (start == std::string::npos) return std::nullopt;
        start = cpu_record.find(':', start);
        if (start == std::string::npos) return std::nullopt;
        // Skips the escapes, quotes and spaces after the colon: \"Caption\":\"GenuineIntel Family
        // 6 leaves a caption that starts at GenuineIntel.
        auto first = cpu_record.find_first_not_of("\\\" ", start + 1);
        if (first == std::string::npos) return std::nullopt;
        caption = cpu_record.substr(first);
    }
    // Without " Family " find gives npos, and substr then keeps the whole caption.
    std::string vendor = caption.substr(0, caption.find(" Family "));
    if (vendor.empty()) return std::nullopt;
    return vendor;
}

record extract_record(const json& document, const layout& where) {
    record out;
    if (const json* stamp = member_at(document, where, timestamp_key)) {
        // is_number_integer() is also true for unsigned values, so those are split off and
        // checked: one above INT64_MAX leaves the timestamp empty rather than wrapping to a
        // negative.
        if (stamp->is_number_integer() && !stamp->is_number_unsigned()) {
            out.timestamp = stamp->get<std::int64_t>();
        } else if (stamp->is_number_unsigned() && stamp->get<std::uint64_t>() <= INT64_MAX) {
            out.timestamp = static_cast<std::int64_t>(stamp->get<std::uint64_t>());
        }
    }
    for (const text_column& text : text_columns) {
        std::optional<std::string> member = text_at(document, where, text.key);
        out.*text.member = member && text.from_member ? text.from_member(*member) : std::move(member);
    }
    return out;
}

}  // namespace userstat_collector
