/* A minimal installer host in C, through the C adapter: it holds the
   variables given as NAME=VALUE arguments (a bare NAME sets a flag), fills
   the adapter's callbacks and posts once with the installed plug-in.
     c_host TEMP_FOLDER=/path INSTALL_STATISTICS_SERVER_ADDRESS=http://... gui
   The exit status is 0 when the statistics document was posted. */
/* A 32-bit build, too, must see files with large inode numbers. */
#define _FILE_OFFSET_BITS 64

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "userstat/host_c.h"

struct installer {
    int count;
    char **arguments; /* NAME=VALUE or NAME */
};

/* The argument that sets NAME; NULL when none does. */
static const char *find_variable(const struct installer *self, const char *name) {
    size_t length = strlen(name);
    for (int i = 0; i < self->count; ++i) {
        const char *argument = self->arguments[i];
        if (strncmp(argument, name, length) == 0 && (argument[length] == '=' || argument[length] == '\0'))
            return argument + length;
    }
    return NULL;
}

/* Every text handed back is a new malloc buffer: the adapter frees it. */
static char *get_variable(void *context, const char *name) {
    const char *found = find_variable(context, name);
    return found != NULL && found[0] == '=' ? strdup(found + 1) : NULL;
}

static int variable_exists(void *context, const char *name) { return find_variable(context, name) != NULL; }

static void log_line(void *context, const char *line) {
    (void)context;
    fprintf(stderr, "log: %s\n", line);
}

static char *read_stream(FILE *in, long long *size) {
    size_t used = 0, capacity = 4096;
    char *text = malloc(capacity);
    for (size_t got; text != NULL && (got = fread(text + used, 1, capacity - used - 1, in)) > 0;) {
        used += got;
        if (capacity - used < 2) {
            char *larger = realloc(text, capacity *= 2);
            if (larger == NULL) free(text);
            text = larger;
        }
    }
    if (text == NULL) return NULL;
    text[used] = '\0';
    if (size != NULL) *size = (long long)used;
    return text;
}

static char *read_file(void *context, const char *path, long long *size) {
    (void)context;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return NULL;
    FILE *in = fopen(path, "rb");
    if (in == NULL) return NULL;
    char *text = read_stream(in, size);
    fclose(in);
    return text; /* the plug-in frees it */
}

static int write_file(void *context, const char *path, const char *text) {
    (void)context;
    FILE *out = fopen(path, "wb");
    if (out == NULL) return -1;
    int ok = fputs(text, out) >= 0;
    return fclose(out) == 0 && ok ? 0 : -1;
}

static int path_exists(void *context, const char *path) {
    (void)context;
    return access(path, F_OK) == 0;
}

static char *command_output(void *context, const char *command) {
    (void)context;
    FILE *pipe = popen(command, "r");
    if (pipe == NULL) return NULL;
    char *output = read_stream(pipe, NULL);
    pclose(pipe);
    return output;
}

int main(int argc, char **argv) {
    struct installer self = {argc - 1, argv + 1};
    /* expand and arch are left NULL: the text as it is, and uname's name. */
    struct userstat_c_host host = {
        .context = &self,
        .get_variable = get_variable,
        .variable_exists = variable_exists,
        .log_line = log_line,
        .read_file = read_file,
        .write_file = write_file,
        .path_exists = path_exists,
        .command_output = command_output,
    };
    /* USERSTAT_PLUGIN comes from the build: the installed plug-in of this
       architecture (pkg-config --variable=plugin userstat, or userstat_PLUGIN). */
    int result = userstat_c_send(&host, USERSTAT_PLUGIN);
    printf("c_host: send_user_stat returned %d\n", result);
    return result == 0 ? 0 : 1;
}
