/*
 * Makes, runs and removes throwaway PostgreSQL clusters by running the server's own command line
 * tools through the shell. Both constructors first make the folder, port and watchdog, then fill
 * the data directory, from initdb or from a primary's base backup, and start the server. The
 * folder and port stay fixed for the object's life, so start() after stop() brings the same data
 * back at the same address. A failing command throws, except during cleanup.
 */
#include "tests/collector/postgres_instance.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "collector/store/database.h"
#include "tests/collector/store_answer.h"

namespace {

const std::string bin = "/usr/lib/postgresql/15/bin/";

int free_port() {
    for (;;) {
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(sock, reinterpret_cast<sockaddr*>(&address), size);
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size);
        close(sock);
        int port = ntohs(address.sin_port);
        // Draws again on PostgreSQL's default port, so a test server never sits where a client
        // with no port set would look.
        if (port != 5432) return port;
    }
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

bool postgres_instance::available() { return access((bin + "initdb").c_str(), X_OK) == 0; }

// The prefix covers only the one program it precedes: redirections in the same command are opened
// by the calling shell, under the test's own user.
std::string postgres_instance::as_owner(const std::string& command) const {
    if (geteuid() != 0) return command;
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
}

void postgres_instance::make_folder() {
    char folder[] = "/tmp/userstat-pg-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
    folder_ = folder;
    // mkdtemp makes the folder for its owner alone, so nobody could not enter it without this.
    if (geteuid() == 0) run("chown nobody:nogroup " + folder_);
    port_ = free_port();
    watch_test();
}

// A test that dies (a crash, ctest's timeout) runs no destructor, and its
// server would run on: a watchdog in a session of its own stops the server
// and removes the folder once the test's process has gone. Its output goes
// to /dev/null, so that ctest does not wait for it.
void postgres_instance::watch_test() const {
    // kill -0 sends no signal and only tells whether the pid exists. The pid is the test's, put in
    // as a number here, not the shell's.
    std::string script = "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " +
                         as_owner(bin + "pg_ctl -D " + folder_ + "/data -m immediate -w stop") + "; rm -rf " +
                         folder_;
    // The script stands in single quotes, so it must hold none itself. The trailing & lets
    // system() return while the watchdog runs on.
    std::system(("setsid sh -c '" + script + "' </dev/null >/dev/null 2>&1 &").c_str());
}

postgres_instance::postgres_instance() {
    make_folder();
    // Trust authentication lets psql and the URIs below connect without a password.
    run(as_owner(bin + "initdb -D " + folder_ + "/data -U postgres --auth=trust -E UTF8 --no-locale >" +
                 folder_ + "/initdb.log 2>&1"));
    start();
}

// initdb's pg_hba.conf lets loopback replication connections in.
postgres_instance::postgres_instance(standby_of from) {
    make_folder();
    // -X stream fetches the log written during the copy, and -c fast asks the primary for its
    // checkpoint at once instead of a slow, spread one.
    run(as_owner(bin + "pg_basebackup -h 127.0.0.1 -p " + std::to_string(from.primary.port_) +
                 " -U postgres -D " + folder_ + "/data -R -X stream -c fast >" + folder_ +
                 "/basebackup.log 2>&1"));
    start();
}

void postgres_instance::promote() {
    run(as_owner(bin + "pg_ctl -D " + folder_ + "/data -w promote >/dev/null"));
}

std::string postgres_instance::psql(const std::string& database) const {
    return bin + "psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + std::to_string(port_) +
           " -U postgres -d " + database;
}

void postgres_instance::start() {
    // -w returns once the server takes connections, so callers need no polling. The Unix socket
    // goes into the test's folder, which the server's user can write.
    run(as_owner(bin + "pg_ctl -D " + folder_ + "/data -l " + folder_ + "/server.log -w -o \"-p " +
                 std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + folder_ +
                 " -c fsync=off\" start >/dev/null"));
}

void postgres_instance::stop(const std::string& mode) {
    run(as_owner(bin + "pg_ctl -D " + folder_ + "/data -m " + mode + " -w stop >/dev/null"));
}

postgres_instance::~postgres_instance() {
    // Not run(), which throws: a server the test has already stopped makes pg_ctl fail here, and
    // an exception leaving a destructor ends the program.
    std::system(
        as_owner(bin + "pg_ctl -D " + folder_ + "/data -m immediate -w stop >/dev/null 2>&1").c_str());
    std::system(("rm -rf " + folder_).c_str());
}

std::string postgres_instance::new_database() {
    // Names count up within one server: t1, then t2. The database is created over a connection to
    // "postgres", which initdb makes in each cluster.
    std::string name = "t" + std::to_string(++next_database_);
    std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
    auto admin = store_value(userstat_collector::open_database(base + "postgres"));
    admin->execute("CREATE DATABASE " + name);
    return base + name;
}
