// The contract between an installer (the host) and libuserstat.so: the
// services the host defines and exports, and the plug-in's entry point. The
// plug-in is compiled against this same header, so what it binds at load is
// exactly what is declared here.
//
// Every declaration is part of the binary interface: the dynamic linker binds
// the services by name when the plug-in is loaded, and for the C++ ones the
// name carries the argument types. `const std::string&` is not `std::string`,
// `long long` is not `long`, and the C++11 std::string is required
// (_GLIBCXX_USE_CXX11_ABI=1, GCC's default since version 5).
//
// The plug-in calls the services only from inside send_user_stat, on the
// thread that called it, one at a time, with the session handle it was given.
// Several calls may run at once on different threads, each with a
// TEMP_FOLDER of its own; the services that take no session handle then
// reach the right one only through state the host keeps per thread.
//
// Export the services from the executable with the dynamic list installed
// beside this header (pkg-config --libs userstat, or the CMake target
// userstat::host), or with -rdynamic. Every declaration here has default
// visibility, so that a host built with -fvisibility=hidden still exports
// its definitions.
#ifndef USERSTAT_HOST_H
#define USERSTAT_HOST_H

#include <string>

// The version of this kit, the same as the packages' and the plug-in's.
#define USERSTAT_VERSION_MAJOR 1
#define USERSTAT_VERSION_MINOR 0
#define USERSTAT_VERSION_PATCH 0
#define USERSTAT_VERSION "1.0.0"

// The host's session handle. The tag must be exactly this global struct name:
// the linker names of the C++ services carry it (P9session_t). With this
// header included, `typedef AcmeSession session_t;` does not compile (a
// conflicting declaration), which is the point: without the header it would
// give the services other names, and the plug-in would fail to load with
// "undefined symbol". A host with a session class of its own wraps it:
//
//     struct session_t { AcmeSession* s; };
//
// and hands send_user_stat the address of such a wrapper. The plug-in never
// looks inside; it passes the handle back unchanged.
struct session_t;

// Default visibility for every declaration up to the matching pop, whatever
// -fvisibility the host is built with: the plug-in binds the services only
// if the executable exports them.
#pragma GCC visibility push(default)

// The six services bound by their typed (C++) linker names.

// The variable's text; the empty text when the variable is unset.
std::string env_get_string(session_t* session, const char* name);
// True when the variable is set, also when its text is empty: flag variables
// such as "gui" are only ever tested, never read.
bool env_exists(session_t* session, const char* name);
// TEXT (the product name) with the installer's variable references expanded.
// The plug-in passes true as FLAG.
std::string expand_operand(session_t* session, const std::string& text, bool flag);
// The whole file as a new zero-terminated buffer from malloc, which the
// plug-in releases with free, exactly once; null when the file cannot be
// read. The plug-in passes MODE 0 and a null SIZE, and uses the text up to
// its first zero byte. Answer null for anything but a regular file: reading a
// named pipe would hold the call.
char* get_file(const std::string& path, int mode, long long* size);
// Afterwards the file at PATH holds the whole zero-terminated TEXT (SIZE 0:
// the whole text), created or truncated. The result is not read: the plug-in
// reads the file back with get_file.
int write_file(const char* path, const char* text, long long size);
// Non-zero when PATH (a folder) exists. The plug-in passes false as FLAG.
int file_exists(const std::string& path, bool flag);

// The seven services bound by their plain (C) names: print_log, error,
// inttostr, strtoint, get_command_output, get_arch and replaceAllSubstrings.
// Five of them take or return std::string all the same; that is intended, so
// Clang's warning about it is silenced here alone.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
// One line in the installer log; the call returns. The texts logged may hold
// line feeds (the whole document, a tool's failure record).
void print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One error line in the installer log; the call returns, it must never exit.
//
// Exporting error is optional. The name is also the C library's error(3):
// when the executable exports its own, every library in the process that
// calls error(3) reaches the host's instead, with other arguments (a status
// and an errno first), and crashes or misreports. A host that does not export
// it still gets the error lines, through print_log instead, with the same
// text (the plug-in sees that its error is the C library's), and can then not
// tell them from the ordinary lines: exporting error keeps them apart.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// VALUE's decimal text.
std::string inttostr(long long value);
// The integer value of a decimal TEXT (a duration).
long long strtoint(const std::string& text);
// COMMAND run by a POSIX shell: its standard output exactly as written. The
// plug-in passes true as FLAG and expects nothing trimmed.
std::string get_command_output(std::string command, bool flag);
// The running system's architecture name: exactly "x86_64" or "amd64" counts
// as a 64-bit system, anything else as 32-bit.
std::string get_arch();
// TEXT with every occurrence of WHAT, left to right and not overlapping,
// replaced by WITH.
std::string replaceAllSubstrings(std::string text, std::string what, std::string with);

// The plug-in's entry point, the one function of it a host calls. It gathers
// the installation's facts, posts the statistics document and returns 0 when
// curl or wget posted it, -1 otherwise; it never stops the installation.
// When the user's interrupt (SIGINT or SIGQUIT) ended a tool, the same signal
// is sent to the process just before -1 is returned, so that the installer's
// handler runs even when a worker thread that blocks it made the call.
int send_user_stat(session_t* session);
}
#pragma GCC visibility pop
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#endif
