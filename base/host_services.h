// The services the installer host exports to the plug-in. These symbols stay
// undefined in libuserstat.so and are bound against the host executable at
// load time, so every declaration here is part of the binary interface.
#pragma once

#include <string>

struct session_t;  // opaque: the plug-in only passes it back to the host

std::string env_get_string(session_t* session, const char* name);
bool env_exists(session_t* session, const char* name);
std::string expand_operand(session_t* session, const std::string& text, bool flag);
char* get_file(const std::string& path, int mode, long long* size);
int write_file(const char* path, const char* text, long long size);
int file_exists(const std::string& path, bool flag);

// These return std::string with C linkage on purpose: the host defines them
// under their plain names.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
void print_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Never called directly: report_error (base/error_line.h) decides whether
// this is the installer's error or the C library's.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string inttostr(long long value);
long long strtoint(const std::string& text);
std::string get_command_output(std::string command, bool flag);
std::string get_arch();
std::string replaceAllSubstrings(std::string text, std::string what, std::string with);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
