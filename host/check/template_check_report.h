// The template checker's findings written out: as lines for people, or as
// one JSON document for CI systems.
#pragma once

#include <string>
#include <vector>

#include "host/check/template_check.h"

namespace userstat_host {

// One line per finding, "FILE:LINE:COLUMN: severity: message [code]" (just
// "FILE: ..." for one about the whole file), a filled document right after
// its line, and a closing count of errors, warnings and notes.
std::string findings_as_text(const std::vector<finding>& findings);

// A JSON array with one object per finding: file, line, column, severity,
// code, message, and document for the filled documents. Line and column are
// 0 for a finding about the whole file. Bytes that are not UTF-8 are written
// as U+FFFD.
std::string findings_as_json(const std::vector<finding>& findings);

// 1 when any finding is an error, else 0.
int exit_status_of(const std::vector<finding>& findings);

}  // namespace userstat_host
