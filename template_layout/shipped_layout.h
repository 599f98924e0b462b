// The shipped templates (examples/), built into the programs: the template
// checker compares the members of other layouts with theirs, so that a
// value that moved to a neighbour's member is seen wherever it is installed,
// and the statistics server reads documents by their layout when no vendor's
// templates are given.
#pragma once

namespace userstat_template_layout {

extern const char shipped_message_template[];
extern const char shipped_payload_template[];

}  // namespace userstat_template_layout
