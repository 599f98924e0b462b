// The installer's temporary folder as it stands when the plug-in is called:
// a fresh folder whose kova_user_stat folder holds the two templates.
#pragma once

#include <string>

#include "host/outcome.h"

namespace userstat_host {

// Makes a folder under $TMPDIR (else /tmp) and copies
// DIR/message_template.json and DIR/payload_template.json into its
// kova_user_stat folder; gives the new folder (TEMP_FOLDER's value). The
// folder is left in place for the user to inspect.
outcome<std::string> lay_out_template_folder(const std::string& templates_dir);

}  // namespace userstat_host
