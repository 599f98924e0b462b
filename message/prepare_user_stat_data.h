// Building the statistics document from the installer's two templates.
#pragma once

#include <string>

struct session_t;

// The statistics document; the empty text when a template cannot be read or
// filled.
std::string prepare_user_stat_data(session_t* session);
