#include "plugin/send_user_stat.h"
extern "C" int send_user_stat(session_t*) { return -1; }
