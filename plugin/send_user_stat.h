// The plug-in's one entry point, called once by the installer at the end of a run.
#pragma once

struct session_t;

// 0 when curl or wget posted the statistics document, -1 otherwise.
extern "C" int send_user_stat(session_t* session);
