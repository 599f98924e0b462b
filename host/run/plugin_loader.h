// Loading the plug-in the way the installer does: dlopen with RTLD_NOW, so a
// host service the plug-in needs but this program lacks fails the load.
#pragma once

#include <string>

#include "host/outcome.h"

struct session_t;

namespace userstat_host {

using send_user_stat_fn = int (*)(session_t*);

// Loads FILE (a name without a slash is taken in the current folder) and
// finds send_user_stat in it. The library stays loaded until the program
// exits. The error names the file and the dynamic linker's reason.
outcome<send_user_stat_fn> load_plugin(const std::string& file);

// libuserstat.so in the folder of this program when it is there (a build
// folder), else the installed plug-in at USERSTAT_INSTALLED_PLUGIN from that
// folder.
std::string default_plugin_path();

}  // namespace userstat_host
