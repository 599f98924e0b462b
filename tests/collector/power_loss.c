// A machine losing power, for the tests: preloaded into a process, this
// keeps, for the files whose paths begin with USERSTAT_POWER_LOSS_PREFIX,
// what the disk would not yet hold if the power went now, and puts the files
// back to that state on request.
//
// What a file holds on the disk is taken to be what it held when it was last
// synced (fsync or fdatasync; writes made while a sync runs are not in it),
// and a name in the folder only what the folder held when the folder was last
// synced. So the journal (USERSTAT_POWER_LOSS_JOURNAL) records, before each
// change, the bytes that a write or a truncation overwrites, each sync with
// the point in the journal it covers, and each file made or unlinked; an
// unlinked file is kept under a hard link beside the journal until the loss
// is applied. The files that existed when the process started count as
// synced.
//
// The loss is applied by the next process that loads this library while the
// marker file JOURNAL.cut exists (`true` will do): before its main, it undoes
// every change since the last sync, removes the names the folder has not
// synced, brings back the unlinked files whose removal it has not, deletes the
// marker and prints one line on its standard error. Then it starts a new
// journal.
//
// USERSTAT_POWER_LOSS_SYNC_DELAY_US: every sync of a kept file first sleeps
// this long, a slow disk, so that a sync is still running when a test kills
// the process. Paths must be absolute; SQLite's "-shm" file, memory that a
// database's first opening rebuilds, is not kept. An operation this does not
// model (a rename, a writable shared mapping) on a kept file ends the process
// with a message rather than give a loss that could not happen.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum record_type { file_seen = 1, file_made, overwritten, file_synced, folder_synced, file_unlinked };

// One entry of the journal, followed by `path_size` bytes of path and, for
// `overwritten`, `b` bytes of the old content at offset `a`. A sync's `a` is
// the first sequence number it does not cover, `b` the file's size then.
struct record {
    uint32_t type, path_size;
    uint64_t seq, dev, ino, a, b;
};

enum { untracked = 0, kept_file = 1, kept_folder = 2 };
#define MAX_FD 65536
#define MAX_FILES 256

static int (*real_open)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_close)(int);
static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static int (*real_ftruncate)(int, off_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static void* (*real_mmap)(void*, size_t, int, int, int, off_t);

static pthread_once_t resolved = PTHREAD_ONCE_INIT;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int enabled;
static char prefix[4096], folder[4096], journal_path[4096];
static size_t prefix_size;
static long sync_delay_us;
static int journal = -1;
static uint64_t next_seq = 1;
static unsigned char fd_kind[MAX_FD];
static struct { uint64_t dev, ino; } known[MAX_FILES];
static int known_count;

static void resolve(void) {
    real_open = dlsym(RTLD_NEXT, "open");
    real_openat = dlsym(RTLD_NEXT, "openat");
    real_close = dlsym(RTLD_NEXT, "close");
    real_write = dlsym(RTLD_NEXT, "write");
    real_pwrite = dlsym(RTLD_NEXT, "pwrite");
    real_ftruncate = dlsym(RTLD_NEXT, "ftruncate");
    real_fsync = dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = dlsym(RTLD_NEXT, "fdatasync");
    real_unlink = dlsym(RTLD_NEXT, "unlink");
    real_unlinkat = dlsym(RTLD_NEXT, "unlinkat");
    real_rename = dlsym(RTLD_NEXT, "rename");
    real_renameat = dlsym(RTLD_NEXT, "renameat");
    real_mmap = dlsym(RTLD_NEXT, "mmap");
}

static void ready(void) { pthread_once(&resolved, resolve); }

static void die(const char* what, const char* path) {
    char line[8192];
    int n = snprintf(line, sizeof line, "power loss: %s %s: %s\n", what, path ? path : "",
                     errno ? strerror(errno) : "");
    if (n > 0) (void)!real_write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    abort();
}

static int kind_of_path(const char* path) {
    if (!enabled || !path) return untracked;
    size_t size = strlen(path);
    if (strncmp(path, prefix, prefix_size) == 0) {
        if (size >= 4 && strcmp(path + size - 4, "-shm") == 0) return untracked;
        return kept_file;
    }
    size_t folder_size = strlen(folder);
    if (strncmp(path, folder, folder_size) == 0 &&
        (path[folder_size] == 0 || (path[folder_size] == '/' && path[folder_size + 1] == 0)))
        return kept_folder;
    return untracked;
}

static int kind_of_fd(int fd) { return fd >= 0 && fd < MAX_FD ? fd_kind[fd] : untracked; }

static void write_all(const void* data, size_t size) {
    const char* at = data;
    while (size > 0) {
        ssize_t n = real_write(journal, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("cannot write the journal", journal_path);
        at += n;
        size -= (size_t)n;
    }
}

// With the lock held.
static void note(uint32_t type, const struct stat* file, const char* path, uint64_t a, uint64_t b,
                 const void* data) {
    struct record r = {type,
                       path ? (uint32_t)strlen(path) : 0,
                       next_seq++,
                       file ? (uint64_t)file->st_dev : 0,
                       file ? (uint64_t)file->st_ino : 0,
                       a,
                       b};
    write_all(&r, sizeof r);
    if (r.path_size) write_all(path, r.path_size);
    if (type == overwritten) write_all(data, (size_t)b);
}

static int is_known(const struct stat* file) {
    for (int i = 0; i < known_count; ++i)
        if (known[i].dev == (uint64_t)file->st_dev && known[i].ino == (uint64_t)file->st_ino) return 1;
    return 0;
}

static void add_known(const struct stat* file, const char* path) {
    if (is_known(file)) return;
    if (known_count == MAX_FILES) die("too many files to keep at", path);
    known[known_count].dev = (uint64_t)file->st_dev;
    known[known_count].ino = (uint64_t)file->st_ino;
    ++known_count;
}

// A file this process did not make: as it was when first seen, it is on the
// disk. With the lock held.
static void note_seen(const struct stat* file, const char* path) {
    if (is_known(file)) return;
    add_known(file, path);
    note(file_seen, file, path, 0, (uint64_t)file->st_size, NULL);
}

// Keeps what a change of `size` bytes at `offset` overwrites. With the lock
// held.
static void keep_overwritten(int fd, off_t offset, off_t size) {
    struct stat file;
    if (fstat(fd, &file) != 0) die("cannot stat a kept file", NULL);
    if (offset >= file.st_size || size <= 0) return;
    if (size > file.st_size - offset) size = file.st_size - offset;
    char* old = malloc((size_t)size);
    if (!old) die("out of memory for the bytes a write overwrites", NULL);
    for (off_t done = 0; done < size;) {
        ssize_t n = pread(fd, old + done, (size_t)(size - done), offset + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) die("cannot read what a write overwrites", NULL);
        done += n;
    }
    note(overwritten, &file, NULL, (uint64_t)offset, (uint64_t)size, old);
    free(old);
}

static int tracked_open(int dirfd, const char* path, int flags, mode_t mode) {
    ready();
    int kind = path && path[0] == '/' ? kind_of_path(path) : untracked;
    if (kind == untracked)
        return dirfd == AT_FDCWD ? real_open(path, flags, mode) : real_openat(dirfd, path, flags, mode);
    pthread_mutex_lock(&lock);
    struct stat before;
    int existed = stat(path, &before) == 0;
    int fd = real_open(path, flags & ~O_TRUNC, mode);
    if (fd >= 0) {
        if (fd >= MAX_FD) die("a descriptor beyond the table for", path);
        struct stat file;
        if (fstat(fd, &file) != 0) die("cannot stat", path);
        if (kind == kept_file) {
            if (existed) {
                note_seen(&file, path);
            } else {
                add_known(&file, path);
                note(file_made, &file, path, 0, 0, NULL);
            }
            if ((flags & O_TRUNC) && file.st_size > 0) {
                keep_overwritten(fd, 0, file.st_size);
                if (real_ftruncate(fd, 0) != 0) die("cannot truncate", path);
            }
        }
        fd_kind[fd] = (unsigned char)kind;
    }
    pthread_mutex_unlock(&lock);
    return fd;
}

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return tracked_open(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return tracked_open(dirfd, path, flags, mode);
}

int close(int fd) {
    ready();
    if (kind_of_fd(fd) != untracked) {
        pthread_mutex_lock(&lock);
        fd_kind[fd] = untracked;
        pthread_mutex_unlock(&lock);
    }
    return real_close(fd);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    ready();
    if (kind_of_fd(fd) != kept_file) return real_pwrite(fd, data, size, offset);
    pthread_mutex_lock(&lock);
    keep_overwritten(fd, offset, (off_t)size);
    ssize_t n = real_pwrite(fd, data, size, offset);
    pthread_mutex_unlock(&lock);
    return n;
}

// The 64-bit names are the same functions on a 64-bit system.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) __attribute__((alias("pwrite")));

ssize_t write(int fd, const void* data, size_t size) {
    ready();
    if (kind_of_fd(fd) != kept_file) return real_write(fd, data, size);
    pthread_mutex_lock(&lock);
    struct stat file;
    if (fstat(fd, &file) != 0) die("cannot stat a kept file", NULL);
    off_t offset = (fcntl(fd, F_GETFL) & O_APPEND) ? file.st_size : lseek(fd, 0, SEEK_CUR);
    keep_overwritten(fd, offset, (off_t)size);
    ssize_t n = real_write(fd, data, size);
    pthread_mutex_unlock(&lock);
    return n;
}

int ftruncate(int fd, off_t length) {
    ready();
    if (kind_of_fd(fd) != kept_file) return real_ftruncate(fd, length);
    pthread_mutex_lock(&lock);
    struct stat file;
    if (fstat(fd, &file) != 0) die("cannot stat a kept file", NULL);
    if (length < file.st_size) keep_overwritten(fd, length, file.st_size - length);
    int rc = real_ftruncate(fd, length);
    pthread_mutex_unlock(&lock);
    return rc;
}

int ftruncate64(int fd, off_t length) __attribute__((alias("ftruncate")));

static int tracked_sync(int fd, int (*real)(int)) {
    int kind = kind_of_fd(fd);
    if (kind == untracked) return real(fd);
    pthread_mutex_lock(&lock);
    uint64_t covers = next_seq;  // what was written before the sync started
    struct stat file;
    if (fstat(fd, &file) != 0) die("cannot stat a kept file", NULL);
    pthread_mutex_unlock(&lock);
    if (sync_delay_us > 0) usleep((useconds_t)sync_delay_us);
    int rc = real(fd);
    if (rc == 0) {
        pthread_mutex_lock(&lock);
        note(kind == kept_file ? file_synced : folder_synced, &file, NULL, covers, (uint64_t)file.st_size,
             NULL);
        pthread_mutex_unlock(&lock);
    }
    return rc;
}

int fsync(int fd) {
    ready();
    return tracked_sync(fd, real_fsync);
}

int fdatasync(int fd) {
    ready();
    return tracked_sync(fd, real_fdatasync);
}

static int tracked_unlink(const char* path) {
    pthread_mutex_lock(&lock);
    struct stat file;
    if (stat(path, &file) != 0) {
        pthread_mutex_unlock(&lock);
        return real_unlink(path);
    }
    note_seen(&file, path);
    char kept[4200];
    snprintf(kept, sizeof kept, "%s.kept-%llu", journal_path, (unsigned long long)next_seq);
    if (link(path, kept) != 0) die("cannot keep the unlinked file", path);
    note(file_unlinked, &file, path, 0, 0, NULL);
    int rc = real_unlink(path);
    pthread_mutex_unlock(&lock);
    return rc;
}

int unlink(const char* path) {
    ready();
    if (kind_of_path(path) != kept_file) return real_unlink(path);
    return tracked_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    ready();
    if (flags != 0 || path[0] != '/' || kind_of_path(path) != kept_file)
        return real_unlinkat(dirfd, path, flags);
    return tracked_unlink(path);
}

int rename(const char* from, const char* to) {
    ready();
    if (kind_of_path(from) == kept_file || kind_of_path(to) == kept_file)
        die("a rename is not modelled:", from);
    return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    ready();
    if (kind_of_path(from) == kept_file || kind_of_path(to) == kept_file)
        die("a rename is not modelled:", from);
    return real_renameat(from_dir, from, to_dir, to);
}

void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    ready();
    if (kind_of_fd(fd) == kept_file && (flags & MAP_SHARED) && (protection & PROT_WRITE))
        die("writes through a shared mapping are not modelled", NULL);
    return real_mmap(address, size, protection, flags, fd, offset);
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

// ---- Applying the loss ----

struct file_state {
    uint64_t dev, ino;
    uint64_t covered;  // changes from this sequence number on are undone
    uint64_t size;     // its size at that sync
    char kept[4200];   // its hard link, once unlinked
};

struct name {
    char path[4096];
    uint64_t dev, ino;
};

static struct file_state files[MAX_FILES];
static int file_count;

static struct file_state* state_of(uint64_t dev, uint64_t ino) {
    for (int i = 0; i < file_count; ++i)
        if (files[i].dev == dev && files[i].ino == ino) return &files[i];
    if (file_count == MAX_FILES) die("too many files in the journal", journal_path);
    struct file_state* made = &files[file_count++];
    memset(made, 0, sizeof *made);
    made->dev = dev;
    made->ino = ino;
    return made;
}

static void set_name(struct name* names, int* count, const char* path, uint64_t dev, uint64_t ino) {
    for (int i = 0; i < *count; ++i)
        if (strcmp(names[i].path, path) == 0) {
            names[i].dev = dev;
            names[i].ino = ino;
            return;
        }
    if (*count == MAX_FILES) die("too many names in the journal", journal_path);
    snprintf(names[*count].path, sizeof names[*count].path, "%s", path);
    names[*count].dev = dev;
    names[*count].ino = ino;
    ++*count;
}

static void drop_name(struct name* names, int* count, const char* path, uint64_t dev, uint64_t ino) {
    for (int i = 0; i < *count; ++i)
        if (strcmp(names[i].path, path) == 0 && names[i].dev == dev && names[i].ino == ino) {
            names[i] = names[--*count];
            return;
        }
}

static const struct name* find_name(const struct name* names, int count, const char* path) {
    for (int i = 0; i < count; ++i)
        if (strcmp(names[i].path, path) == 0) return &names[i];
    return NULL;
}

// The journal's whole records, in order; a record cut short by the kill
// ends it (its change was never made).
static size_t walk(const char* journal_bytes, size_t size, const struct record** records, size_t most) {
    size_t count = 0;
    for (size_t at = 0; at + sizeof(struct record) <= size && count < most;) {
        const struct record* r = (const struct record*)(journal_bytes + at);
        size_t whole = sizeof *r + r->path_size + (r->type == overwritten ? r->b : 0);
        if (at + whole > size) break;
        records[count++] = r;
        at += whole;
    }
    return count;
}

static void path_of(const struct record* r, char* out, size_t size) {
    size_t n = r->path_size < size - 1 ? r->path_size : size - 1;
    memcpy(out, (const char*)(r + 1), n);
    out[n] = 0;
}

static void apply_loss(void) {
    int fd = real_open(journal_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("no journal to apply at", journal_path);
    struct stat about;
    fstat(fd, &about);
    size_t size = (size_t)about.st_size;
    char* bytes = malloc(size + 1);
    if (!bytes) die("out of memory for the journal", journal_path);
    for (size_t done = 0; done < size;) {
        ssize_t n = read(fd, bytes + done, size - done);
        if (n <= 0) die("cannot read the journal", journal_path);
        done += (size_t)n;
    }
    real_close(fd);
    size_t most = size / sizeof(struct record) + 1;
    const struct record** records = malloc(most * sizeof *records);
    size_t count = walk(bytes, size, records, most);

    static struct name now[MAX_FILES], synced[MAX_FILES];
    int now_count = 0, synced_count = 0;
    uint64_t folder_covered = 0;
    for (size_t i = 0; i < count; ++i)
        if (records[i]->type == folder_synced && records[i]->a > folder_covered)
            folder_covered = records[i]->a;
    char path[4096];
    for (size_t i = 0; i < count; ++i) {
        const struct record* r = records[i];
        path_of(r, path, sizeof path);
        struct file_state* state = r->ino ? state_of(r->dev, r->ino) : NULL;
        switch (r->type) {
            case file_seen:
                state->covered = r->seq + 1;
                state->size = r->b;
                set_name(now, &now_count, path, r->dev, r->ino);
                set_name(synced, &synced_count, path, r->dev, r->ino);
                break;
            case file_made:
                state->covered = r->seq + 1;
                state->size = 0;
                set_name(now, &now_count, path, r->dev, r->ino);
                if (r->seq < folder_covered) set_name(synced, &synced_count, path, r->dev, r->ino);
                break;
            case file_unlinked:
                snprintf(state->kept, sizeof state->kept, "%s.kept-%llu", journal_path,
                         (unsigned long long)r->seq);
                drop_name(now, &now_count, path, r->dev, r->ino);
                if (r->seq < folder_covered) drop_name(synced, &synced_count, path, r->dev, r->ino);
                break;
            case file_synced:
                if (r->a > state->covered) {
                    state->covered = r->a;
                    state->size = r->b;
                }
                break;
            default:
                break;
        }
    }

    int removed = 0, brought_back = 0;
    long undone = 0;
    unsigned long long cut = 0;
    for (int i = 0; i < now_count; ++i) {
        const struct name* kept = find_name(synced, synced_count, now[i].path);
        if (!kept || kept->ino != now[i].ino || kept->dev != now[i].dev) {
            if (real_unlink(now[i].path) != 0) die("cannot remove", now[i].path);
            ++removed;
        }
    }
    for (int i = 0; i < synced_count; ++i) {
        const struct name* current = find_name(now, now_count, synced[i].path);
        if (current && current->ino == synced[i].ino && current->dev == synced[i].dev) continue;
        struct file_state* state = state_of(synced[i].dev, synced[i].ino);
        if (!state->kept[0] || real_rename(state->kept, synced[i].path) != 0)
            die("cannot bring back", synced[i].path);
        state->kept[0] = 0;
        ++brought_back;
    }
    for (int i = 0; i < synced_count; ++i) {
        struct file_state* state = state_of(synced[i].dev, synced[i].ino);
        int file = real_open(synced[i].path, O_RDWR | O_CLOEXEC);
        if (file < 0) die("cannot open", synced[i].path);
        for (size_t j = count; j-- > 0;) {
            const struct record* r = records[j];
            if (r->type != overwritten || r->dev != state->dev || r->ino != state->ino ||
                r->seq < state->covered)
                continue;
            const char* old = (const char*)(r + 1) + r->path_size;
            if (real_pwrite(file, old, (size_t)r->b, (off_t)r->a) != (ssize_t)r->b)
                die("cannot undo in", synced[i].path);
            ++undone;
        }
        struct stat before;
        fstat(file, &before);
        if ((uint64_t)before.st_size > state->size) cut += (uint64_t)before.st_size - state->size;
        if (real_ftruncate(file, (off_t)state->size) != 0 || real_fsync(file) != 0)
            die("cannot put back", synced[i].path);
        real_close(file);
    }
    for (int i = 0; i < file_count; ++i)
        if (files[i].kept[0]) real_unlink(files[i].kept);
    int dir = real_open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        real_fsync(dir);
        real_close(dir);
    }
    fprintf(stderr,
            "power loss: %d files put back to their last sync, %llu bytes past it cut, %ld ranges restored, "
            "%d unsynced names removed, %d unlinked files brought back\n",
            synced_count, cut, undone, removed, brought_back);
    free(records);
    free(bytes);
}

__attribute__((constructor)) static void start(void) {
    ready();
    const char* wanted = getenv("USERSTAT_POWER_LOSS_PREFIX");
    const char* journal_at = getenv("USERSTAT_POWER_LOSS_JOURNAL");
    if (!wanted || !journal_at || wanted[0] != '/' || journal_at[0] != '/') return;
    snprintf(prefix, sizeof prefix, "%s", wanted);
    prefix_size = strlen(prefix);
    snprintf(folder, sizeof folder, "%s", prefix);
    char* slash = strrchr(folder, '/');
    if (slash == folder)
        slash[1] = 0;
    else
        *slash = 0;
    snprintf(journal_path, sizeof journal_path, "%s", journal_at);
    const char* delay = getenv("USERSTAT_POWER_LOSS_SYNC_DELAY_US");
    sync_delay_us = delay ? atol(delay) : 0;

    char marker[4200];
    snprintf(marker, sizeof marker, "%s.cut", journal_path);
    if (access(marker, F_OK) == 0) {
        apply_loss();
        if (real_unlink(marker) != 0) die("cannot remove", marker);
    }
    journal = real_open(journal_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (journal < 0) die("cannot make the journal", journal_path);
    enabled = 1;
}
