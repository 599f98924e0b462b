// The embedded statistics server: listens on 127.0.0.1 while the plug-in
// runs, answers every POST with 200 and records what it was sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/outcome.h"
#include "host/serve/received_report.h"

namespace userstat_host {

struct tls_files {
    std::string cert;  // PEM certificate (and chain)
    std::string key;   // PEM private key
};

class receiver {
  public:
    struct impl;  // the server and what it recorded; defined in receiver.cpp

    // Binds 127.0.0.1:port (0 picks a free port) and serves on its own
    // thread.
    static outcome<std::unique_ptr<receiver>> start(int port, const std::optional<tls_files>& tls);
    ~receiver();

    // http://127.0.0.1:PORT/statistics, or https://... with TLS.
    std::string url() const;
    // Stops serving and hands over every request received, in order.
    std::vector<received_request> stop();

  private:
    explicit receiver(std::unique_ptr<impl> parts);
    std::unique_ptr<impl> parts_;
};

}  // namespace userstat_host
