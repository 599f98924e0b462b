// Forking a test body into private namespaces.
#include "tests/support/isolated.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    // write may take only part of the text, so it goes on from DONE. On an error the rest is
    // dropped, and the reader sees a shorter report.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

// The child reports through a pipe: one status letter, 'O' or 'E', then the text, ended by the
// close. A body that returns "eth0" arrives as "Oeth0".
isolated_result run_isolated(int clone_flags, const std::function<std::string()>& body) {
    int fds[2];
    // Close-on-exec, so that a program the body starts and leaves behind
    // cannot keep the report open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {false, std::string("pipe: ") + std::strerror(errno)};
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return {false, std::string("fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        // A group of its own, so that whatever the body leaves running can be
        // ended with it.
        setpgid(0, 0);
        close(fds[0]);
        std::string message;
        // Stays 'E' until the body has returned, so a failed unshare or mount and a throwing body
        // are all reported as failures.
        char status = 'E';
        try {
            if (unshare(clone_flags) != 0)
                throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
            // On a shared root, mounts made by the body would spread back to the machine; this
            // must come before the body runs.
            if ((clone_flags & CLONE_NEWNS) && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
                throw std::runtime_error(std::string("making / private: ") + std::strerror(errno));
            message = body();
            status = 'O';
        } catch (const std::exception& e) {
            message = e.what();
        }
        write_all(fds[1], std::string(1, status) + message);
        close(fds[1]);
        // Leaves without the exit handlers and buffered output copied from the test process.
        _exit(0);
    }
    // With this copy open, the read below would never see the end of the report.
    close(fds[1]);
    std::string received;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        received.append(chunk, static_cast<size_t>(n));
    }
    close(fds[0]);
    int wstatus = 0;
    // Waits only after reading to the end: a child with a report larger than the pipe holds would
    // block in write and never exit.
    waitpid(child, &wstatus, 0);
    // The negative id addresses the child's whole group, which can outlive the child itself.
    kill(-child, SIGKILL);
    // Even an empty result carries its status letter, so nothing at all means that the child died
    // early.
    if (received.empty())
        return {false, "the isolated child died before reporting (status " + std::to_string(wstatus) + ")"};
    return {received[0] == 'O', received.substr(1)};
}

std::string namespaces_unavailable_reason() {
    // Tries all three kinds at once, so the lack of any one counts as unavailable.
    isolated_result probe =
        run_isolated(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS, [] { return std::string(); });
    return probe.ok ? std::string() : probe.output;
}

void sh(const std::string& command) {
    int status = std::system(command.c_str());
    // STATUS is a wait status, not the exit code: a command that exits with 1 shows as 256.
    if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command);
}
