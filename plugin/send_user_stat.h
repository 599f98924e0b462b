// The plug-in's one entry point, called once by the installer at the end of a run.
#pragma once

struct session_t;

// 0 when curl or wget posted the statistics document, -1 otherwise. When the
// user's interrupt (SIGINT or SIGQUIT) ended a tool, the same signal is raised
// in the caller's thread just before -1 is returned.
extern "C" int send_user_stat(session_t* session);
