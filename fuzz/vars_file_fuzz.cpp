// Fuzzes the stand-in host's reader of variable files. Properties: it never
// crashes; it either names the file and line it could not read, or returns
// variables whose names are all valid and no error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/run/vars_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = userstat_host::parse_vars_file(text, "fuzz.vars");
    if (!result) {
        if (result.error.rfind("fuzz.vars:", 0) != 0) {
            std::fprintf(stderr, "bad error report: %s\n", result.error.c_str());
            std::abort();
        }
        return 0;
    }
    if (!result.error.empty()) {
        std::fprintf(stderr, "an error beside the variables: %s\n", result.error.c_str());
        std::abort();
    }
    for (const auto& assignment : *result.value) {
        if (!userstat_host::is_variable_name(assignment.name)) {
            std::fprintf(stderr, "accepted an invalid name: %s\n", assignment.name.c_str());
            std::abort();
        }
    }
    return 0;
}
