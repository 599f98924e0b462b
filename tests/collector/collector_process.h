// The real userstat-collector as a child process: started with arguments,
// its standard error collected, its ingest port read from its first line.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

std::string collector_program();

class collector_process {
  public:
    // `prefix` runs first and execs the collector with the arguments after
    // it (unshare, say); empty: the collector itself. `program`: the
    // collector's path, the build's unless a copy must be run (by a user
    // that cannot reach the build tree).
    explicit collector_process(std::vector<std::string> arguments, std::vector<std::string> prefix = {},
                               std::string program = collector_program());
    ~collector_process();
    collector_process(const collector_process&) = delete;
    collector_process& operator=(const collector_process&) = delete;

    int port() const { return port_; }
    int dashboard_port() const { return dashboard_port_; }
    pid_t pid() const { return pid_; }
    void signal(int number);
    // The exit status, or 128 + the signal; waits.
    int wait();
    std::string log();

  private:
    pid_t pid_ = -1;
    int port_ = -1, dashboard_port_ = -1;
    int err_ = -1;
    std::mutex mutex_;
    std::string log_;
    std::thread reader_;
    bool waited_ = false;
    int status_ = 0;
};

// The server's arguments for the store `db`, both addresses on loopback
// ports the system picks, then `more`.
std::vector<std::string> loopback_arguments(const std::string& db, std::vector<std::string> more = {});

// A shell command's standard output and error together, and its exit status.
std::string output_of(const std::string& command, int& status);
