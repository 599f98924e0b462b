// The first fault of a JSON text, at the byte where a reader should look:
// the one reader of faults for the host's receiver report, the template
// checker and the layout analysis, so that all name the same place for the
// same text.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "template_layout/accepting_sax.h"

namespace userstat_template_layout {

enum class json_fault_kind {
    syntax,           // a token that does not belong there, a missing separator, an unended text
    not_utf8,         // a byte of a string that is not part of well-formed UTF-8
    number_range,     // a number that does not fit a double
    byte_order_mark,  // the text starts with EF BB BF
};

struct json_fault {
    size_t offset = 0;  // in bytes from 0; the text's size for a fault at its end
    std::string reason;
    json_fault_kind kind = json_fault_kind::syntax;
};

// The fault that the parser reported after reading `position` bytes, with
// `last_token` the text of the token it was reading, placed in `text`.
json_fault place_json_fault(const std::string& text, std::size_t position, const std::string& last_token,
                            const nlohmann::detail::exception& error);

// A reader that builds nothing and keeps the first fault; readers that look
// for more (the nesting depth, repeated keys) derive from it.
template <class Json>
class json_fault_reader : public accepting_sax<Json> {
  public:
    explicit json_fault_reader(const std::string& text) : text_(text) {}

    std::optional<json_fault> fault;

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) override {
        fault = place_json_fault(text_, position, last_token, error);
        return false;
    }

  private:
    const std::string& text_;
};

// The byte-order mark that the parser would skip without a word: a JSON text
// sent over a network must not start with one, and strict parsers refuse it.
std::optional<json_fault> byte_order_mark_fault(const std::string& text);

// Reads the whole text with the reader; false at the first fault (then in
// reader.fault) or when the reader itself stops.
template <class Json>
bool read_json(const std::string& text, json_fault_reader<Json>& reader) {
    reader.fault = byte_order_mark_fault(text);
    if (reader.fault) return false;
    return Json::sax_parse(text, &reader);
}

// The first fault of the text, or nothing when it is JSON.
std::optional<json_fault> first_json_fault(const std::string& text);

}  // namespace userstat_template_layout
