#include "message/prepare_user_stat_data.h"
std::string prepare_user_stat_data(session_t*) { return {}; }
