// userstat-host --check-templates DIR: the template checker as a command.
#pragma once

#include "host/options.h"

namespace userstat_host {

// Checks DIR/message_template.json and DIR/payload_template.json, prints the
// findings on standard output and returns the exit status: 0 no errors, 1
// errors found, 2 it could not run (the reason on standard error). Loads no
// plug-in and starts nothing.
int run_template_check(const host_options& options);

}  // namespace userstat_host
