// Builds, from the parser's events, only the parts of a document that the
// layout reads: the members it names and the objects and arrays on the way
// to them. Everything else is checked by the parser and dropped. A member
// that is an object or array is kept as its JSON text (the column it fills
// holds that text anyway), with its members in the order sent, so that a
// large body costs at most about its own size wherever its bulk lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "collector/layout/layout.h"

namespace userstat_collector {

class member_builder {
  public:
    using json = nlohmann::json;
    // `keep` null: the whole document.
    member_builder(json& result, const layout* keep);

    bool null();
    bool boolean(bool value);
    bool number_integer(std::int64_t value);
    bool number_unsigned(std::uint64_t value);
    bool number_float(double value, const std::string& text);
    bool string(std::string& value);
    bool binary(json::binary_t& value);
    bool start_object(std::size_t size);
    bool key(std::string& name);
    bool end_object();
    bool start_array(std::size_t size);
    bool end_array();

  private:
    enum class kept { nothing, on_the_way, whole, as_text };
    struct level {
        json* container = nullptr;  // null where nothing is kept or it is text
        kept mode = kept::nothing;
        std::vector<std::size_t> pointers;  // of pointers_, those that pass through here
        std::size_t next_index = 0;         // an array's next element
        std::string key;                    // an object's member to come
        std::string* text = nullptr;        // as_text: the member's text so far
        bool is_array = false;
        bool first = true;  // as_text: nothing written inside yet
    };
    // What is kept of the value that comes next, and the pointers through it.
    kept mode_of_next(std::vector<std::size_t>& through) const;
    // The place of the value that comes next, or null when it is dropped.
    json* slot(std::vector<std::size_t>& through, kept& mode);
    // Within a member kept as text: writes the separator before a value.
    bool writing_text();
    template <class Value>
    bool scalar(Value&& value);
    bool start(json::value_t type);
    bool end(char closing);

    json& result_;
    std::vector<std::vector<std::string>> pointers_;  // each member's tokens
    bool whole_document_;
    std::vector<level> levels_;
};

}  // namespace userstat_collector
