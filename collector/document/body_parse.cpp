#include "collector/document/body_parse.h"

#include <cmath>

#include "collector/document/member_builder.h"
#include "collector/escape.h"

namespace userstat_collector {
namespace {

using nlohmann::json;

// The builder with the limits in front of it: a nesting deeper than the
// limit and a number that is not finite (10^400 reads as infinity) stop the
// parse there.
class limited_sax : public member_builder {
  public:
    using base = member_builder;
    using number_float_t = double;
    using string_t = std::string;
    limited_sax(json& result, const parse_limits& limits, const layout* keep)
        : base(result, keep), limits_(limits) {}

    bool number_float(number_float_t value, const string_t& text) {
        if (!std::isfinite(value)) return refuse("number out of range: " + text.substr(0, 40));
        return base::number_float(value, text);
    }
    bool string(string_t& value) {
        note_nul(value);
        return base::string(value);
    }
    bool key(string_t& value) {
        note_nul(value);
        return base::key(value);
    }
    bool start_object(std::size_t size) {
        if (++depth_ > limits_.max_depth) return refuse(too_deep());
        return base::start_object(size);
    }
    bool end_object() {
        --depth_;
        return base::end_object();
    }
    bool start_array(std::size_t size) {
        if (++depth_ > limits_.max_depth) return refuse(too_deep());
        return base::start_array(size);
    }
    bool end_array() {
        --depth_;
        return base::end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& fault) {
        return refuse(fault.what());
    }

    const std::string& error() const { return error_; }
    bool has_nul() const { return has_nul_; }

  private:
    bool refuse(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }
    std::string too_deep() const { return "nesting deeper than " + std::to_string(limits_.max_depth); }
    void note_nul(const string_t& value) {
        if (value.find('\0') != string_t::npos) has_nul_ = true;
    }

    const parse_limits& limits_;
    std::size_t depth_ = 0;
    std::string error_;
    bool has_nul_ = false;
};

}  // namespace

parsed_body parse_body(const std::string& body, const parse_limits& limits, const layout* keep) {
    parsed_body out;
    // nlohmann skips a byte-order mark; the collector does not, so that one
    // rule decides for both engines (jsonb refuses one).
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.error = "byte-order mark before the document";
        return out;
    }
    // nlohmann's reader takes a NUL byte for the end of its input, so
    // "123" and a NUL would pass with the rest unread. JSON has no place for
    // a raw NUL: outside a string it is no token, inside one a control byte
    // that must be escaped.
    if (auto nul = body.find('\0'); nul != std::string::npos) {
        out.error = "a NUL byte at offset " + std::to_string(nul);
        return out;
    }
    json result;
    limited_sax sax(result, limits, keep);
    bool parsed = json::sax_parse(body, &sax, json::input_format_t::json, true, false);
    if (!parsed || !sax.error().empty()) {
        // The parser quotes the bytes where it stopped, which may be anything;
        // the reason is stored as text, so it keeps to printable ASCII.
        out.error = sax.error().empty() ? "not JSON" : escaped(sax.error(), ascii_bytes);
        return out;
    }
    out.document = std::move(result);
    out.jsonb_accepts = !sax.has_nul();
    return out;
}

}  // namespace userstat_collector
