// A file descriptor closed exactly once, by its one owner.
#pragma once

#include <unistd.h>

#include <utility>

class owned_descriptor {
  public:
    explicit owned_descriptor(int fd = -1) : fd_(fd) {}
    ~owned_descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    owned_descriptor(const owned_descriptor&) = delete;
    owned_descriptor& operator=(const owned_descriptor&) = delete;
    owned_descriptor& operator=(owned_descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }

  private:
    int fd_;
};
