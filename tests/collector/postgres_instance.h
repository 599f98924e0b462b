// A PostgreSQL 15 of the test's own: a fresh cluster in a temporary folder,
// on a free loopback port, run as nobody when the tests run as root (initdb
// refuses root). Absent when Debian's postgresql-15 is not installed.
#pragma once

#include <string>

class postgres_instance {
  public:
    static bool available();
    postgres_instance();
    // A streaming standby of the running `primary`: its base backup
    // (pg_basebackup -R, so that it follows the primary from the start),
    // started on a port of its own.
    struct standby_of {
        const postgres_instance& primary;
    };
    explicit postgres_instance(standby_of from);
    ~postgres_instance();
    postgres_instance(const postgres_instance&) = delete;
    postgres_instance& operator=(const postgres_instance&) = delete;

    // A new, empty database and its URI.
    std::string new_database();
    // `mode` is pg_ctl's: "fast", or "immediate" for a server that is lost
    // as a machine is, without a checkpoint.
    void stop(const std::string& mode = "fast");
    void start();
    // A standby becomes a primary; waits until it takes writes.
    void promote();
    // psql as the superuser in `database`, unaligned rows, stopping at the
    // first error: the command to which `-c STATEMENT` is added.
    std::string psql(const std::string& database) const;
    int port() const { return port_; }

  private:
    void make_folder();
    void watch_test() const;
    std::string as_owner(const std::string& command) const;
    std::string folder_;
    int port_ = 0;
    int next_database_ = 0;
};
