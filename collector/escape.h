// Posted bytes on their way into a log line, a stored reason or a terminal:
// what each keeps as it is, and one escape for all the rest.
#pragma once

#include <string>

namespace userstat_collector {

// What an escape keeps as it is. Every other byte becomes \xHH; with
// `utf8`, a well-formed character above ASCII is kept unless it acts on a
// terminal or turns the text around it (the C1 controls, the bidirectional
// embeddings, overrides and isolates), which becomes \uHHHH.
struct kept_bytes {
    unsigned char lowest;  // the lowest ASCII byte kept; DEL never is
    bool backslash;        // a backslash kept as it is
    bool utf8;             // characters above ASCII kept, as said above
};

// A log line's field: a space or a backslash from a post could forge one.
inline constexpr kept_bytes log_field_bytes{0x21, false, false};
// A reason kept as text: printable ASCII and the space.
inline constexpr kept_bytes ascii_bytes{0x20, false, false};
// Text that a person reads on a terminal: its own script, but no control.
inline constexpr kept_bytes terminal_bytes{0x20, true, true};

std::string escaped(const std::string& text, const kept_bytes& kept);

}  // namespace userstat_collector
