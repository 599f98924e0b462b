// Fuzzes the stand-in host's reader of variable files. Properties: it never
// crashes; it either names the file and line it could not read and returns
// no variables, or returns variables whose names are all valid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/run/vars_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = userstat_host::parse_vars_file(text, "fuzz.vars");
    if (!result.error.empty()) {
        if (result.error.rfind("fuzz.vars:", 0) != 0 || !result.assignments.empty()) {
            std::fprintf(stderr, "bad error report: %s\n", result.error.c_str());
            std::abort();
        }
        return 0;
    }
    for (const auto& assignment : result.assignments) {
        if (!userstat_host::is_variable_name(assignment.name)) {
            std::fprintf(stderr, "accepted an invalid name: %s\n", assignment.name.c_str());
            std::abort();
        }
    }
    return 0;
}
