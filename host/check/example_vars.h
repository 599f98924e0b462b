// The example installer variables (examples/gui-success.vars), built into the
// program so that the template checker has a typical installation wherever
// it is installed.
#pragma once

namespace userstat_host {

extern const char example_vars_name[];  // "examples/gui-success.vars"
extern const char example_vars_text[];

}  // namespace userstat_host
