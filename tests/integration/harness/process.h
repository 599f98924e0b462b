// Running a program (userstat-host unless told otherwise) the way the
// integration tests do: in a private network namespace with only loopback up,
// so that neither the plug-in's name lookups nor the tools can reach any other
// host, with its output captured, a time limit, and optional private mounts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end.
class scratch_folder {
  public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct host_call {
    std::string program;                                           // empty: userstat-host
    std::vector<std::string> args;                                 // after the program name
    std::vector<std::pair<std::string, std::string>> environment;  // set (or replaced) in the child
    std::string folder;  // the child's current folder; empty: unchanged
};

struct host_result {
    int status = -1;     // exit status; -1 when it did not exit normally
    int end_signal = 0;  // the signal that ended it; 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

host_result run_host(const host_call& call);

// What a run may add around the host.
struct run_options {
    // A program and its arguments that the host runs under (valgrind, say);
    // the host program and its arguments follow them.
    std::vector<std::string> under;
    // The child gets a private mount namespace (with / private), so that
    // prepare can mount over real paths without the machine seeing it.
    bool private_mounts = false;
    // Runs in the child inside its namespaces, right before the host starts;
    // a throw ends the child with status 126 and the reason on its standard
    // error.
    std::function<void()> prepare;
    // Seconds after which the run, with every process it started, is
    // killed; 0: no limit.
    double time_limit_seconds = 0;
    // Runs in the test once the host has started, with the process group
    // that the host and everything it starts belong to (the host's own
    // group, as an installer run from a terminal has); the wait for the
    // host's end begins when it returns. May be empty.
    std::function<void(int group)> while_running;
};

struct timed_host_result : host_result {
    bool timed_out = false;  // killed at the time limit
    double seconds = 0;      // wall time from start to end
};

timed_host_result run_host_with(const host_call& call, const run_options& options);

// For prepare, in a child with private mounts: the file or folder (with
// everything in it) becomes read-only. Root could write anywhere else, so
// this is a real refusal.
void bind_read_only(const std::string& path);

// For prepare, in a child with private mounts: the system's store of trusted
// certificates holds CERT alone. wget, which reads no configuration file,
// trusts only that store.
void trust_only(const std::string& cert);

// PATH with FOLDER first.
std::string path_with(const std::string& folder);

// The command lines of the processes on the machine that hold TEXT, each as
// "PID: ARGUMENTS" with the arguments' zero bytes kept.
std::vector<std::string> command_lines_holding(const std::string& text);

// The full path of PROGRAM on PATH; empty when there is none.
std::string find_program(const std::string& program);
