// The example templates that ship with the plug-in, built in from examples/.
#pragma once

namespace userstat_collector {

extern const char shipped_message_template[];
extern const char shipped_payload_template[];

}  // namespace userstat_collector
