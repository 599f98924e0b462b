// The installer variables that a run hands the plug-in, and that the
// template checker fills with: the vars files, then the command line's
// edits.
#pragma once

#include <string>
#include <vector>

#include "host/outcome.h"
#include "host/run/vars_file.h"

namespace userstat_host {

// Starts from `first` (the checker's built-in example, when no vars file is
// given), reads each vars file in order over it (a later assignment wins),
// then applies the edits in order. Fails at the first file that cannot be
// read, "cannot read the vars file FILE: why", or at its first line that
// cannot be read, "FILE:LINE: why".
outcome<variable_map> installer_variables(const std::vector<std::string>& vars_files,
                                          const std::vector<variable_edit>& edits,
                                          const variable_assignments& first = {});

}  // namespace userstat_host
