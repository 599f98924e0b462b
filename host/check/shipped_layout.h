// The shipped templates (examples/), built into the program: the template
// checker compares the members of other layouts with theirs, so that a
// value that moved to a neighbour's member is seen wherever it is installed.
#pragma once

namespace userstat_host {

extern const char shipped_message_template[];
extern const char shipped_payload_template[];

}  // namespace userstat_host
