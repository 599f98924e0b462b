/*
 * Turns the parser's events into a value that holds just what the layout's pointers reach, with a
 * stack of open containers as its state. Outside kept text, a value event asks slot() for its
 * place, and slot() asks mode_of_next() which pointers still match at this depth. Opening an
 * object or array pushes a level that carries those pointers down, and closing it pops the level,
 * so start and end events must balance. Inside a member kept as text, events append to one shared
 * string instead.
 */
#include "collector/document/member_builder.h"

#include <algorithm>
#include <utility>

namespace userstat_collector {
namespace {

// Takes its own copy because popping consumes the pointer. Tokens come off the end and go in at
// the front, so /a/b gives {"a", "b"}, and a pointer to the root gives an empty list.
std::vector<std::string> tokens_of(nlohmann::json::json_pointer pointer) {
    std::vector<std::string> tokens;
    while (!pointer.empty()) {
        tokens.insert(tokens.begin(), pointer.back());
        pointer.pop_back();
    }
    return tokens;
}

// An array's element matches a token as the extraction reads it: decimal
// digits, at most nine.
bool names_index(const std::string& token, std::size_t index) {
    // The limit of nine digits keeps stoul from throwing: 999999999 fits even a 32-bit unsigned
    // long.
    if (token.empty() || token.size() > 9 || token.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoul(token) == index;
}

}  // namespace

member_builder::member_builder(json& result, const layout* keep) : result_(result), whole_document_(!keep) {
    if (!keep) return;
    for (const auto& [name, pointer] : *keep) {
        pointers_.push_back(tokens_of(pointer));
        // An empty pointer names the document itself, so nothing may be dropped, whatever the
        // other pointers say.
        if (pointers_.back().empty()) whole_document_ = true;
    }
}

member_builder::kept member_builder::mode_of_next(std::vector<std::size_t>& through) const {
    // The root has no key or index to match: all pointers pass through it.
    if (levels_.empty()) {
        if (whole_document_) return kept::whole;
        for (std::size_t p = 0; p < pointers_.size(); ++p) through.push_back(p);
        return kept::on_the_way;
    }
    const level& top = levels_.back();
    // Below a container kept whole or dropped, everything shares its fate and no pointer is
    // compared.
    if (top.mode != kept::on_the_way) return top.mode;
    // The root's level is not a token: with the root and its member "a" open, depth is 1, and the
    // next key is compared with the second token of /a/b.
    const std::size_t depth = levels_.size() - 1;
    bool ends_here = false;
    for (std::size_t p : top.pointers) {
        // In range because a pointer that ends at a container makes it whole, so those passing
        // through an on_the_way level are longer than depth.
        const std::string& token = pointers_[p][depth];
        if (top.is_array ? !names_index(token, top.next_index) : token != top.key) continue;
        if (pointers_[p].size() == depth + 1) ends_here = true;
        through.push_back(p);
    }
    // The shorter pointer wins: with /a and /a/b, all of "a" is kept.
    if (ends_here) return kept::whole;
    return through.empty() ? kept::nothing : kept::on_the_way;
}

member_builder::json* member_builder::slot(std::vector<std::size_t>& through, kept& mode) {
    mode = mode_of_next(through);
    if (levels_.empty()) return &result_;
    level& top = levels_.back();
    if (top.mode == kept::nothing) return nullptr;
    if (top.is_array) {
        // Counts dropped elements too, and only after mode_of_next() has read the index; otherwise
        // later elements would be matched against the wrong tokens.
        std::size_t index = top.next_index++;
        if (mode == kept::nothing) return nullptr;
        // Dropped elements before it hold null, so that it keeps its index;
        // the layout's indices are small, so this costs little.
        while (top.container->size() <= index) top.container->push_back(nullptr);
        // The address stays good while the element is open, since an array grows only when it is
        // the top level again.
        return &top.container->back();
    }
    if (mode == kept::nothing) return nullptr;
    // A repeated member: the last one holds, as nlohmann's own parser does.
    return &(*top.container)[top.key];
}

bool member_builder::writing_text() {
    if (levels_.empty() || levels_.back().mode != kept::as_text) return false;
    level& top = levels_.back();
    // Only arrays get their comma here; in an object key() has already written it.
    if (top.is_array) {
        if (!top.first) *top.text += ',';
        top.first = false;
    }
    return true;
}

template <class Value>
bool member_builder::scalar(Value&& value) {
    if (writing_text()) {
        *levels_.back().text += json(std::forward<Value>(value)).dump();
        return true;
    }
    std::vector<std::size_t> through;
    kept mode;
    // A scalar is stored even where a pointer goes deeper, since slot() refuses a place only for
    // kept::nothing.
    if (json* at = slot(through, mode)) *at = json(std::forward<Value>(value));
    return true;
}

bool member_builder::start(json::value_t type) {
    const bool is_array = type == json::value_t::array;
    const char opening = is_array ? '[' : '{';
    if (writing_text()) {
        std::string* text = levels_.back().text;
        *text += opening;
        levels_.push_back({nullptr, kept::as_text, {}, 0, {}, text, is_array, true});
        return true;
    }
    std::vector<std::size_t> through;
    kept mode;
    json* at = slot(through, mode);
    // A member that no other member lies within: its text is all that is read.
    const bool member_itself =
        at && mode == kept::whole && !levels_.empty() && levels_.back().mode == kept::on_the_way &&
        std::all_of(through.begin(), through.end(),
                    [&](std::size_t p) { return pointers_[p].size() == levels_.size(); });
    // With /a alone, an object at "a" becomes text. With /a and /a/b, the second pointer is longer
    // than the one open level, so "a" is built as a value in which "b" can be found.
    if (member_itself) {
        *at = std::string(1, opening);
        // Points into the string stored in the result; levels nested inside append to the same
        // string.
        levels_.push_back({nullptr, kept::as_text, {}, 0, {}, &at->get_ref<std::string&>(), is_array, true});
        return true;
    }
    if (at) *at = json(type);
    // A dropped container still gets a level, so that its end event pops the right one.
    levels_.push_back({at, at ? mode : kept::nothing, std::move(through), 0, {}, nullptr, is_array, true});
    return true;
}

bool member_builder::end(char closing) {
    if (levels_.back().mode == kept::as_text) *levels_.back().text += closing;
    levels_.pop_back();
    return true;
}

// Like the handlers below, returns true, which tells the parser to go on: dropping a value never
// stops the check of the rest.
bool member_builder::null() { return scalar(nullptr); }
bool member_builder::boolean(bool value) { return scalar(value); }
bool member_builder::number_integer(std::int64_t value) { return scalar(value); }
bool member_builder::number_unsigned(std::uint64_t value) { return scalar(value); }
bool member_builder::number_float(double value, const std::string&) { return scalar(value); }
bool member_builder::string(std::string& value) { return scalar(std::move(value)); }
bool member_builder::binary(json::binary_t& value) { return scalar(json::binary(std::move(value))); }
bool member_builder::start_object(std::size_t) { return start(json::value_t::object); }
bool member_builder::start_array(std::size_t) { return start(json::value_t::array); }
bool member_builder::end_object() { return end('}'); }
bool member_builder::end_array() { return end(']'); }

bool member_builder::key(std::string& name) {
    level& top = levels_.back();
    if (top.mode == kept::as_text) {
        if (!top.first) *top.text += ',';
        top.first = false;
        *top.text += json(name).dump() + ':';
    } else if (top.mode != kept::nothing) {
        // Held until the member's value arrives, when mode_of_next() matches it and slot() stores
        // under it.
        top.key = std::move(name);
    }
    return true;
}

}  // namespace userstat_collector
