// A minimal installer host in C++: it holds the variables given as NAME=VALUE
// arguments (a bare NAME sets a flag), defines the services of userstat/host.h
// except error, loads the installed plug-in and calls send_user_stat once.
//   cpp_host TEMP_FOLDER=/path INSTALL_STATISTICS_SERVER_ADDRESS=http://... gui
// The exit status is 0 when the statistics document was posted.
// A 32-bit build, too, must see files with large inode numbers.
#define _FILE_OFFSET_BITS 64

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "userstat/host.h"

// The host's own session, wrapped in the struct whose name the services'
// linker names carry.
struct sample_session {
    std::map<std::string, std::string> variables;
};
struct session_t {
    sample_session* s;
};

std::string env_get_string(session_t* session, const char* name) {
    const auto found = session->s->variables.find(name);
    return found == session->s->variables.end() ? std::string() : found->second;
}

bool env_exists(session_t* session, const char* name) { return session->s->variables.count(name) != 0; }

// This host has no variable references to expand.
std::string expand_operand(session_t*, const std::string& text, bool) { return text; }

char* get_file(const std::string& path, int, long long* size) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return nullptr;
    char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (buffer == nullptr) return nullptr;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    if (size != nullptr) *size = static_cast<long long>(text.size());
    return buffer;  // the plug-in releases it with free
}

int write_file(const char* path, const char* text, long long size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << (size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string(text));
    return out.good() ? 0 : -1;
}

int file_exists(const std::string& path, bool) { return access(path.c_str(), F_OK) == 0 ? 1 : 0; }

extern "C" void print_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("log: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

extern "C" std::string inttostr(long long value) { return std::to_string(value); }

extern "C" long long strtoint(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

extern "C" std::string get_command_output(std::string command, bool) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            output.append(chunk, got);
        pclose(pipe);
    }
    return output;
}

extern "C" std::string get_arch() {
    utsname system{};
    return uname(&system) == 0 ? system.machine : "";
}

extern "C" std::string replaceAllSubstrings(std::string text, std::string what, std::string with) {
    if (what.empty()) return text;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

int main(int argc, char** argv) {
    sample_session installer;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        installer.variables[argument.substr(0, equals)] =
            equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    }
    // USERSTAT_PLUGIN comes from the build: the installed plug-in of this
    // architecture (pkg-config --variable=plugin userstat, or userstat_PLUGIN).
    void* plugin = dlopen(USERSTAT_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "cpp_host: %s\n", dlerror());
        return 2;
    }
    auto* send = reinterpret_cast<decltype(&send_user_stat)>(dlsym(plugin, "send_user_stat"));
    session_t session{&installer};
    const int result = send != nullptr ? send(&session) : -1;
    dlclose(plugin);
    std::printf("cpp_host: send_user_stat returned %d\n", result);
    return result == 0 ? 0 : 1;
}
