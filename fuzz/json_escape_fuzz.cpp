// Fuzzes the JSON escaping. Properties: the escaped text is strict UTF-8
// JSON string content, a JSON parser that is not ours reads it back as the
// input (each byte outside well-formed UTF-8 as its Latin-1 letter), and no
// result is longer than six times its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/strict_reading.h"
#include "message/json_escape.h"

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string escaped = StringToJSON(input);
    if (escaped.size() > 6 * input.size()) fail("escaped text longer than six times its input");
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse("\"" + escaped + "\"");
    } catch (const nlohmann::json::exception& e) {
        fail(e.what());
    }
    if (!parsed.is_string()) fail("escaped text is not a JSON string");
    if (parsed.get<std::string>() != strict_reading(input)) fail("escaped text reads back as other bytes");
    return 0;
}
