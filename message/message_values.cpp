// Setting the message's slots, each from its own fact.
#include "message/message_values.h"

fill_values<message_slot> message_values(const message_facts& facts) {
    fill_values<message_slot> values(message_value_list());
    values.set(message_slot::product_name, facts.product_name);
    values.set(message_slot::mode, facts.mode);
    values.set(message_slot::install_status, facts.install_status);
    values.set(message_slot::installer_mode, facts.installer_mode);
    values.set(message_slot::ui_mode, facts.ui_mode);
    values.set(message_slot::lang, facts.lang);
    values.set(message_slot::machine_code, facts.machine_code);
    values.set(message_slot::cpu_info, facts.cpu_info);
    values.set(message_slot::current_dialog, facts.current_dialog);
    values.set(message_slot::visited_dialogs, facts.visited_dialogs);
    values.set(message_slot::units_retcodes, facts.units_retcodes);
    values.set(message_slot::prereqs, facts.prereqs);
    values.set(message_slot::install_time, facts.install_time);
    values.set(message_slot::download_time, facts.download_time);
    values.set(message_slot::integration_type, facts.integration_type);
    return values;
}
