// The facts the statistics take from the installer's variables. Each function
// reads what it needs through the host, in a fixed order, applies the rule of
// message/fact_rules.h and writes its own log line, if it has one.
#pragma once

#include <string>

struct session_t;

// Early facts, gathered before the templates are read.
std::string arch_bits(session_t* session);
void log_abbr_to_install(session_t* session);
std::string install_status(session_t* session);
std::string product_name(session_t* session);
std::string installer_mode(session_t* session);
std::string ui_mode(session_t* session);
std::string current_dialog(session_t* session);
std::string eclipse_integration_type(session_t* session);

// Late facts, gathered once both templates are at hand.
std::string mode(session_t* session);
std::string download_time(session_t* session);
std::string install_time(session_t* session);
