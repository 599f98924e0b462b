// Quoting for the POSIX shell.
#include "base/shell_quote.h"

std::string shell_quote(const std::string& text) {
    // An empty text still yields '', so the argument keeps its place in the command.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}
