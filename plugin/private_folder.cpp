// The check that the temporary folder is private, made on open descriptors
// one step at a time, so that no link is followed and what is checked is
// what the path names.
#include "plugin/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "plugin/owned_descriptor.h"

namespace {

const char not_a_folder[] = "not a folder";
const char a_link[] = "a link";
const char owned_by_another_user[] = "owned by another user";
const char writable_by_others[] = "writable by others";
const char unsafe_folder_above[] = "a folder above it is not safe";

// The status through the system call: the C library's fstat is a symbol of
// a newer version than the plug-in may ask for. On i386 the 64-bit call,
// whose inode number does not overflow on large file systems.
#if defined(__i386__)
using file_status = struct stat64;
const long fstat_call = SYS_fstat64;
#else
using file_status = struct stat;
const long fstat_call = SYS_fstat;
#endif

const int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Why NAME beneath AT could not be opened as a folder.
std::string open_failure(int at, const char* name, int open_errno) {
    char target;
    if (readlinkat(at, name, &target, 1) >= 0) return a_link;
    if (open_errno == ENOTDIR) return not_a_folder;
    return std::strerror(open_errno);
}

// The reason a folder on the way is unsafe; empty when it is safe: only
// root or this user may rename what is in it, unless it is sticky, where
// each may rename only their own.
std::string unsafe_on_the_way(const file_status& status) {
    if (status.st_uid != 0 && status.st_uid != geteuid()) return unsafe_folder_above;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return unsafe_folder_above;
    return "";
}

std::string not_private(const file_status& status) {
    if (!S_ISDIR(status.st_mode)) return not_a_folder;
    if (status.st_uid != geteuid()) return owned_by_another_user;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return writable_by_others;
    return "";
}

// The reason one of the folders above the open folder AT, up to the root
// folder, is unsafe; empty when none is.
std::string unsafe_above(int at) {
    owned_descriptor current(openat(at, ".", folder_flags));
    file_status status;
    if (current.get() < 0 || syscall(fstat_call, current.get(), &status) != 0) return std::strerror(errno);
    for (;;) {
        owned_descriptor parent(openat(current.get(), "..", folder_flags));
        file_status parent_status;
        if (parent.get() < 0 || syscall(fstat_call, parent.get(), &parent_status) != 0)
            return std::strerror(errno);
        if (parent_status.st_dev == status.st_dev && parent_status.st_ino == status.st_ino) return "";
        const std::string why = unsafe_on_the_way(parent_status);
        if (!why.empty()) return why;
        current = std::move(parent);
        status = parent_status;
    }
}

}  // namespace

std::string why_not_private(const std::string& folder) {
    const bool relative = !folder.empty() && folder.front() != '/';
    owned_descriptor current(open(relative ? "." : "/", folder_flags));
    if (current.get() < 0) return std::strerror(errno);
    // A relative folder lies below the current one, and so below every
    // folder above that.
    if (relative) {
        const std::string why = unsafe_above(current.get());
        if (!why.empty()) return why;
    }
    std::string::size_type at = 0;
    while (at < folder.size()) {
        auto end = folder.find('/', at);
        if (end == std::string::npos) end = folder.size();
        const std::string step = folder.substr(at, end - at);
        at = end + 1;
        if (step.empty() || step == ".") continue;
        file_status status;
        if (syscall(fstat_call, current.get(), &status) != 0) return std::strerror(errno);
        const std::string why = unsafe_on_the_way(status);
        if (!why.empty()) return why;
        owned_descriptor next(openat(current.get(), step.c_str(), folder_flags));
        if (next.get() < 0) return open_failure(current.get(), step.c_str(), errno);
        current = std::move(next);
    }
    file_status status;
    if (syscall(fstat_call, current.get(), &status) != 0) return std::strerror(errno);
    return not_private(status);
}
