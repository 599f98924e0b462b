// The message's values from the facts the assembly gathered: which fact goes
// in which slot of the message's list.
#pragma once

#include <string>

#include "message/template_values.h"

struct message_facts {
    std::string product_name;  // already escaped
    std::string mode;
    std::string install_status;
    std::string installer_mode;
    std::string ui_mode;
    std::string lang;
    std::string machine_code;
    std::string cpu_info;  // the CPU record, a JSON object escaped as one text
    std::string current_dialog;
    std::string visited_dialogs;
    std::string units_retcodes;
    std::string prereqs;
    std::string install_time;
    std::string download_time;
    std::string integration_type;
};

fill_values<message_slot> message_values(const message_facts& facts);
