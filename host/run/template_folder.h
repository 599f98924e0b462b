// The installer's temporary folder as it stands when the plug-in is called:
// a fresh folder whose kova_user_stat folder holds the two templates.
#pragma once

#include <string>

namespace userstat_host {

struct template_folder_result {
    std::string folder;  // the new temporary folder (TEMP_FOLDER's value)
    std::string error;   // why it could not be made; empty on success
};

// Makes a folder under $TMPDIR (else /tmp) and copies
// DIR/message_template.json and DIR/payload_template.json into its
// kova_user_stat folder. The folder is left in place for the user to inspect.
template_folder_result lay_out_template_folder(const std::string& templates_dir);

}  // namespace userstat_host
