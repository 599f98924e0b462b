// nginx on loopback with the collector guide's own configuration before a
// collector: the guide's upstream and server blocks as the guide prints
// them, with only the addresses and TLS taken off, so that the hostile
// clients' bytes reach nginx's HTTP parser.
#pragma once

#include <sys/types.h>

#include <string>

class nginx_front {
  public:
    explicit nginx_front(int collector_port);
    ~nginx_front();
    nginx_front(const nginx_front&) = delete;
    nginx_front& operator=(const nginx_front&) = delete;

    int port() const { return port_; }  // -1: nginx did not start
    std::string error_log() const;

  private:
    std::string folder_;
    pid_t pid_ = -1;
    int port_ = -1;
};

// The guide's nginx block, as docs/collector.md prints it.
std::string guide_nginx_config();

bool nginx_installed();
