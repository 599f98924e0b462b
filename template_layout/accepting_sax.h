// A JSON reader that builds nothing and accepts every value: the base of the
// readers that only look for the first fault, the nesting depth or
// repeated keys, so that deep nesting costs no stack.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace userstat_template_layout {

template <class Json>
class accepting_sax : public nlohmann::json_sax<Json> {
  public:
    using base = nlohmann::json_sax<Json>;
    using typename base::binary_t;
    using typename base::number_float_t;
    using typename base::number_integer_t;
    using typename base::number_unsigned_t;
    using typename base::string_t;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
};

}  // namespace userstat_template_layout
