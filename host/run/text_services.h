// The text work behind the host services, kept free of any host state so that
// it can be tested on its own; services.cpp wraps it in the exported names.
#pragma once

#include <functional>
#include <string>

namespace userstat_host {

// strtoint: leading blanks, one optional sign, digits up to the first
// non-digit; no digits gives 0, out of range saturates.
long long parse_leading_integer(const std::string& text);

// expand_operand with flag true: ${NAME} becomes lookup(NAME), $$ becomes $,
// every other $ stays; inserted texts are not expanded again.
std::string expand_references(const std::string& text,
                              const std::function<std::string(const std::string&)>& lookup);

// replaceAllSubstrings: left to right, not overlapping; an empty what changes nothing.
std::string replace_all(const std::string& text, const std::string& what, const std::string& with);

enum class log_kind { info, error };

// One installer-log record: "info: " or "error: " before the first line,
// "| " before each further line, always ending with exactly one line feed.
std::string format_log_record(log_kind kind, const std::string& text);

}  // namespace userstat_host
