// Finding and loading libuserstat.so.
#include "host/run/plugin_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>

namespace userstat_host {

outcome<send_user_stat_fn> load_plugin(const std::string& file) {
    // Without a slash dlopen would search the library path, not the folder
    // the user is looking at.
    std::string path = file.find('/') == std::string::npos ? "./" + file : file;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        const char* why = dlerror();
        return failure{"cannot load the plug-in " + file + ": " + (why ? why : "unknown reason")};
    }
    dlerror();
    void* entry = dlsym(handle, "send_user_stat");
    if (!entry) {
        const char* why = dlerror();
        const std::string error =
            "the plug-in " + file + " has no symbol send_user_stat" + (why ? std::string(": ") + why : "");
        dlclose(handle);
        return failure{error};
    }
    // Not closed later: the plug-in's code must stay mapped for sanitizer and
    // valgrind reports that point into it at exit.
    return reinterpret_cast<send_user_stat_fn>(entry);
}

std::string default_plugin_path() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "libuserstat.so";
    std::string program(self, static_cast<size_t>(length));
    std::string folder = program.substr(0, program.rfind('/') + 1);
    // A build folder holds the plug-in beside the program; an installed tree
    // holds it at a fixed place relative to the program, so a tree moved to
    // another prefix keeps working.
    std::string beside = folder + "libuserstat.so";
    if (access(beside.c_str(), F_OK) == 0) return beside;
    return std::filesystem::path(folder + USERSTAT_INSTALLED_PLUGIN).lexically_normal().string();
}

}  // namespace userstat_host
