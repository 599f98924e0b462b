/*
 * Runs the collector as a child and follows it through its standard error. The constructor forks,
 * starts a thread that gathers the output into log_ under mutex_, and polls that text until the
 * listening line gives the ports, the child ends, or twenty seconds pass. Whichever method reaps
 * the child sets waited_ and keeps its status, and the others go by that flag.
 */
#include "tests/collector/collector_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <regex>
#include <stdexcept>

std::string collector_program() { return USERSTAT_COLLECTOR_PROGRAM; }

std::vector<std::string> loopback_arguments(const std::string& db, std::vector<std::string> more) {
    std::vector<std::string> args{"--db", db, "--listen", "127.0.0.1:0", "--dashboard-listen", "127.0.0.1:0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string output_of(const std::string& command, int& status) {
    std::string out;
    status = -1;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

collector_process::collector_process(std::vector<std::string> arguments, std::vector<std::string> prefix,
                                     std::string program) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> command = prefix;
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ == 0) {
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> argv;
        for (auto& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and static destructors copied from the test program, such
        // as the one that removes its scratch folder.
        _exit(127);
    }
    // While the parent held this write end, the reader would never see end of file and joining it
    // would hang.
    close(pipe_fds[1]);
    err_ = pipe_fds[0];
    reader_ = std::thread([this] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(err_, buffer, sizeof buffer)) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // Group 1 is the ingest port; group 3 is the dashboard's and stays unmatched when the line
    // names none, which leaves dashboard_port_ at -1.
    static const std::regex listening(
        "listening on https?://[^:]+:([0-9]+)/[^,\n]*(, dashboard on https?://[^:]+:([0-9]+)/)?");
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::smatch found;
            if (std::regex_search(log_, found, listening)) {
                port_ = std::stoi(found[1]);
                if (found[3].matched) dashboard_port_ = std::stoi(found[3]);
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            waited_ = true;
            // A child ended by SIGKILL (9) gives 137, as a shell reports it.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return;  // port stays -1; the log says why
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void collector_process::signal(int number) {
    // Once the child is reaped, its number may belong to another process.
    if (!waited_) kill(pid_, number);
}

int collector_process::wait() {
    if (!waited_) {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
}

std::string collector_process::log() {
    // Joined before the lock is taken, since the reader needs mutex_ to append its last output;
    // after the join the log is complete.
    if (waited_ && reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

collector_process::~collector_process() {
    if (!waited_) {
        kill(pid_, SIGKILL);
        wait();
    }
    // The reader still reads from err_, so it must end before the descriptor is closed.
    if (reader_.joinable()) reader_.join();
    close(err_);
}
