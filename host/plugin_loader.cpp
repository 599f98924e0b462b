// Finding and loading libuserstat.so.
#include "host/plugin_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace userstat_host {

loaded_plugin load_plugin(const std::string& file) {
    loaded_plugin result;
    // Without a slash dlopen would search the library path, not the folder
    // the user is looking at.
    std::string path = file.find('/') == std::string::npos ? "./" + file : file;
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (!handle) {
        const char* why = dlerror();
        result.error = "cannot load the plug-in " + file + ": " + (why ? why : "unknown reason");
        return result;
    }
    dlerror();
    void* entry = dlsym(handle, "send_user_stat");
    if (!entry) {
        const char* why = dlerror();
        result.error =
            "the plug-in " + file + " has no symbol send_user_stat" + (why ? std::string(": ") + why : "");
        dlclose(handle);
        return result;
    }
    // Not closed later: the plug-in's code must stay mapped for sanitizer and
    // valgrind reports that point into it at exit.
    result.send_user_stat = reinterpret_cast<send_user_stat_fn>(entry);
    return result;
}

std::string default_plugin_path() {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "libuserstat.so";
    std::string program(self, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/') + 1) + "libuserstat.so";
}

}  // namespace userstat_host
