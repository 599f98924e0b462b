// Reading installer variables from a text file of NAME=VALUE lines. Pure: the
// caller reads the file, so the reader can be driven by tests and a fuzzer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/outcome.h"

namespace userstat_host {

// The installer variables by name.
using variable_map = std::map<std::string, std::string>;

// One --set or --unset, kept in command-line order.
struct variable_edit {
    bool unset = false;
    std::string name;
    std::string value;
};

struct variable_assignment {
    std::string name;
    std::string value;
};

// In file order; a later one wins.
using variable_assignments = std::vector<variable_assignment>;

// The accepted forms (one per line, leading blanks and tabs ignored):
//   # comment          blank line           NAME=VALUE        NAME (a flag: empty text)
// NAME is a letter or underscore followed by letters, digits and underscores.
// VALUE is everything after the first '=' (blanks, quotes and '#' included),
// with the escapes \n \t \r \\ and \xHH decoded. A CR before the LF is dropped.
// The first line that cannot be read fails the whole file, with the error
// "FILE:LINE: why".
outcome<variable_assignments> parse_vars_file(const std::string& text, const std::string& file_name);

bool is_variable_name(const std::string& text);

}  // namespace userstat_host
