// A PostgreSQL 15 of the test's own: a fresh cluster in a temporary folder,
// on a free loopback port, run as nobody when the tests run as root (initdb
// refuses root). Absent when Debian's postgresql-15 is not installed.
#pragma once

#include <string>

class postgres_instance {
  public:
    static bool available();
    postgres_instance();
    ~postgres_instance();
    postgres_instance(const postgres_instance&) = delete;
    postgres_instance& operator=(const postgres_instance&) = delete;

    // A new, empty database and its URI.
    std::string new_database();
    void stop();
    void start();
    int port() const { return port_; }

  private:
    std::string as_owner(const std::string& command) const;
    std::string folder_;
    int port_ = 0;
    int next_database_ = 0;
};
