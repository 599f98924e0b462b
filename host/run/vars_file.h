// Reading installer variables from a text file of NAME=VALUE lines. Pure: the
// caller reads the file, so the reader can be driven by tests and a fuzzer.
#pragma once

#include <string>
#include <vector>

namespace userstat_host {

struct variable_assignment {
    std::string name;
    std::string value;
};

struct vars_file_result {
    std::vector<variable_assignment> assignments;  // in file order; a later one wins
    std::string error;                             // "FILE:LINE: why" when a line cannot be read, else empty
};

// The accepted forms (one per line, leading blanks and tabs ignored):
//   # comment          blank line           NAME=VALUE        NAME (a flag: empty text)
// NAME is a letter or underscore followed by letters, digits and underscores.
// VALUE is everything after the first '=' (blanks, quotes and '#' included),
// with the escapes \n \t \r \\ and \xHH decoded. A CR before the LF is dropped.
// On the first line that cannot be read, the result holds no assignments.
vars_file_result parse_vars_file(const std::string& text, const std::string& file_name);

bool is_variable_name(const std::string& text);

}  // namespace userstat_host
