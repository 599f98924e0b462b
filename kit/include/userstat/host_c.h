/* The way in for an installer written in C. The plug-in binds C++ services
   that take and return std::string (userstat/host.h); the adapter, a static
   library, defines twelve of them on top of the plain C callbacks below, so a
   C host fills one struct and calls userstat_c_send.

   Who owns what:
   - every text the adapter passes to a callback is the adapter's and lives
     until the callback returns;
   - every char* a callback returns is a new buffer from malloc whose owner
     becomes the adapter (read_file's: the plug-in), which releases it with
     free exactly once; NULL stands for the empty text (read_file: for a file
     that cannot be read).

   Link with the adapter's object file, the C++ runtime and the export list:
   pkg-config --cflags --libs userstat-c, or the CMake target userstat::host_c.
   The adapter does not define error: the plug-in then logs its error lines
   through log_line, and no other library's call to the C library's error(3)
   is diverted. */
#ifndef USERSTAT_HOST_C_H
#define USERSTAT_HOST_C_H

#ifdef __cplusplus
extern "C" {
#endif

struct userstat_c_host {
    /* Handed back unchanged as the first argument of every callback. */
    void *context;

    /* The variable's text; NULL when it is unset or empty. Required. */
    char *(*get_variable)(void *context, const char *name);
    /* Non-zero when the variable is set, also when its text is empty (flag
       variables such as "gui"). Required. */
    int (*variable_exists)(void *context, const char *name);
    /* TEXT with the installer's variable references expanded. Optional:
       when NULL, the text is used as it is. */
    char *(*expand)(void *context, const char *text);
    /* One line for the installer log, already formatted; it may hold line
       feeds. Required. */
    void (*log_line)(void *context, const char *line);
    /* The whole file as a new zero-terminated buffer from malloc, which the
       plug-in releases; NULL when it cannot be read or is not a regular file
       (a named pipe would hold the call). When SIZE is not NULL, store the
       file's length there. Required. */
    char *(*read_file)(void *context, const char *path, long long *size);
    /* Afterwards the file at PATH holds the whole TEXT, created or
       truncated; 0 on success. Required. */
    int (*write_file)(void *context, const char *path, const char *text);
    /* Non-zero when PATH exists. Required. */
    int (*path_exists)(void *context, const char *path);
    /* What COMMAND, run by a POSIX shell, writes to its standard output,
       exactly as written. Required. */
    char *(*command_output)(void *context, const char *command);
    /* The running system's architecture name, such as "x86_64" or "i686".
       Optional: when NULL, the machine name of uname(2). */
    char *(*arch)(void *context);
};

/* Loads the plug-in at PLUGIN_PATH, calls its send_user_stat with a session
   that serves every service from HOST, and unloads it. The result is
   send_user_stat's: 0 when the statistics document was posted, -1 when not;
   also -1, with a line through log_line (or on standard error when there is
   no log_line), when a required callback is missing or the plug-in cannot be
   loaded. Calls on different threads may run at once, each served by its
   own HOST only (every service is called on the thread that made the call);
   a callback that calls userstat_c_send again is refused. */
int userstat_c_send(const struct userstat_c_host *host, const char *plugin_path);

#ifdef __cplusplus
}
#endif

#endif
