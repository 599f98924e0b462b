// Reading the end of the transfer log with the plug-in's own bound: the
// host's get_file reads a file whole. The 64-bit calls, so that a log past
// 2 GiB is read on i386 too.
#include "plugin/transfer_log.h"

#include <fcntl.h>
#include <unistd.h>

#include "plugin/owned_descriptor.h"
#include "plugin/server_address.h"

namespace {

const std::string cut_line = "\xE2\x80\xA6 (cut at " + std::to_string(transfer_log_quote_limit) + " bytes)\n";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The last transfer_log_quote_limit bytes of the open file; false when it cannot be read, or is
// no file that has an end (a pipe, say).
bool read_tail(int fd, std::string& tail, bool& cut) {
    const off64_t size = lseek64(fd, 0, SEEK_END);
    if (size < 0) return false;
    cut = size > transfer_log_quote_limit;
    const off64_t from = cut ? size - transfer_log_quote_limit : 0;
    tail.assign(static_cast<std::string::size_type>(size - from), '\0');
    std::string::size_type done = 0;
    while (done < tail.size()) {
        const ssize_t n = pread64(fd, &tail[done], tail.size() - done, from + static_cast<off64_t>(done));
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::string::size_type>(n);
    }
    tail.resize(done);
    // A cut in the middle of a character would leave the log a broken one.
    if (cut) {
        std::string::size_type skip = 0;
        while (skip < 3 && skip < tail.size() && is_continuation_byte(tail[skip])) ++skip;
        tail.erase(0, skip);
    }
    return true;
}

void replace_text(int fd, const std::string& text) {
    if (ftruncate64(fd, 0) != 0) return;
    std::string::size_type done = 0;
    while (done < text.size()) {
        const ssize_t n = pwrite64(fd, text.data() + done, text.size() - done, static_cast<off64_t>(done));
        if (n <= 0) return;
        done += static_cast<std::string::size_type>(n);
    }
}

}  // namespace

std::string quoted_transfer_log(const std::string& path, const std::string& password) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const owned_descriptor log(
        open64(path.c_str(), (password.empty() ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string tail;
    bool cut = false;
    if (log.get() < 0 || !read_tail(log.get(), tail, cut)) return "";
    const std::string quoted = without_password((cut ? cut_line : "") + tail, password);
    if (!password.empty()) replace_text(log.get(), quoted);
    return quoted;
}
