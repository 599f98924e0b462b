// A pipe that hands an address with a password to a tool as /dev/fd/N: the
// text has no name on disk that anyone could read or swap, and nothing of it
// is left behind when the installer is ended while the tool runs.
#pragma once

#include <string>

class address_pipe {
  public:
    // Writes TEXT into a new pipe and closes its write end, so that the tool
    // reads TEXT and then the end. The read end is closed on exec until
    // inherit() is called.
    explicit address_pipe(const std::string& text);
    // Closes the read end.
    ~address_pipe();
    address_pipe(const address_pipe&) = delete;
    address_pipe& operator=(const address_pipe&) = delete;

    // Whether the pipe holds the whole text.
    bool written() const { return failure_.empty(); }
    // Why it does not; empty when it does.
    const std::string& failure() const { return failure_; }
    // The name under which a process that inherited the read end opens it.
    std::string path() const { return "/dev/fd/" + std::to_string(read_end_); }
    // Lets the next command run by system() inherit the read end; the
    // caller destroys the pipe right after that command, so no other
    // process started later gets it.
    void inherit() const;

  private:
    int read_end_ = -1;
    std::string failure_;
};
