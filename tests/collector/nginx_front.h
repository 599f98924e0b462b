// nginx on loopback with the collector guide's own configuration before a
// collector: the guide's upstream and server blocks as the guide prints
// them, with only the addresses and TLS taken off, so that the hostile
// clients' bytes reach nginx's HTTP parser.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

class nginx_front {
  public:
    explicit nginx_front(int collector_port);
    // nginx with the upstream and server blocks that `blocks` gives for the
    // loopback port nginx is to listen on.
    explicit nginx_front(const std::function<std::string(int port)>& blocks);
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

// The guide's nginx block before the ingest address, as docs/collector.md
// prints it.
std::string guide_nginx_config();
// The guide's nginx block that holds `marker`, or empty.
std::string guide_nginx_block(const std::string& marker);
// A guide's server block listening on the loopback `port` in plain HTTP:
// its TLS listen and certificate lines taken off.
std::string without_tls(const std::string& block, int port);
// `text` with its first `from` replaced by `to`; throws when it has none.
void replace_once(std::string& text, const std::string& from, const std::string& to);

bool nginx_installed();
