// The collector guide's own commands, read from docs/collector.md as it
// prints them and run against a collector, a SQLite store and PostgreSQL
// servers of the test's own: the move to PostgreSQL with its role and
// database, both backups restored, and a restart behind the guide's nginx
// within curl's retries. Only the system's paths, the database's address
// and `systemctl` are stood in for; a block that still names the real
// system after that is refused, so that the test never touches it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/collector/collector_fixtures.h"
#include "tests/collector/collector_process.h"
#include "tests/collector/nginx_front.h"
#include "tests/collector/postgres_instance.h"

namespace {

const char postgres_bin[] = "/usr/lib/postgresql/15/bin";
const char password[] = "guide-test-password";

bool as_root() { return geteuid() == 0; }

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    if (!(file << text)) throw std::runtime_error("cannot write " + path);
}

// The fenced block number INDEX (from 0) under the heading line HEADING,
// before the next heading; empty when the guide has none there.
std::string guide_block(const std::string& heading, int index = 0) {
    std::istringstream lines(read_file(std::string(DOCS_DIR) + "/collector.md"));
    std::string line, block;
    bool under = false, inside = false;
    while (std::getline(lines, line)) {
        if (inside) {
            if (line.rfind("```", 0) != 0) {
                block += line + "\n";
                continue;
            }
            if (index-- == 0) return block;
            block.clear();
            inside = false;
        } else if (line == heading) {
            under = true;
        } else if (under && line.rfind("```", 0) == 0) {
            inside = true;
        } else if (under && line.rfind("#", 0) == 0) {
            break;
        }
    }
    return {};
}

// The block with the file that the guide's restore names (an example
// day's) replaced by the one the guide's backup made in the same folder.
std::string restoring(std::string block, const std::string& made) {
    auto at = block.find("/backup/stats-");
    if (at == std::string::npos) throw std::runtime_error("the guide's restore names no backup:\n" + block);
    at += 8;
    auto end = block.find_first_of(" \n", at);
    return block.replace(at, end - at, made.substr(made.rfind('/') + 1));
}

// A shell run: its exit status and what it wrote.
struct shell_result {
    int status;
    std::string output;
};

// The system's places, and the words a block may name them by.
struct test_system {
    std::string root, state, etc, backup, work, bin;
    int postgres_port = 0;

    test_system() {
        char name[] = "/tmp/userstat-guide-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        root = name;
        chmod(root.c_str(), 0755);  // the collector may run as nobody below it
        state = root + "/state", etc = root + "/etc", backup = root + "/backup", work = root + "/work",
        bin = root + "/bin";
        for (const auto* folder : {&state, &etc, &backup, &work, &bin}) mkdir(folder->c_str(), 0755);
        // The state folder belongs to the service's user, as systemd makes it.
        if (as_root() && std::system(("chown nobody:nogroup " + state).c_str()) != 0)
            throw std::runtime_error("chown of the state folder failed");
        write_text_file(etc + "/collector.conf", "");
        // A copy, not a link: the service runs as nobody, who may not reach
        // the build tree (a clone in a folder of mode 0700).
        std::filesystem::copy_file(collector_program(), program());
    }
    ~test_system() {
        std::system(("chmod -R u+w '" + root + "' 2>/dev/null; rm -rf '" + root + "'").c_str());
    }

    std::string store() const { return state + "/stats.sqlite"; }
    std::string program() const { return bin + "/userstat-collector"; }
    std::string postgres_uri() const {
        return "postgresql://collector:" + std::string(password) +
               "@127.0.0.1:" + std::to_string(postgres_port) + "/stats";
    }

    // The block with the system's places replaced by the test's own.
    std::string localised(std::string block) const {
        const std::vector<std::pair<std::string, std::string>> places = {
            {"/var/lib/userstat-collector", state},
            {"/etc/userstat", etc},
            {"/backup/", backup + "/"},
            {"@db.example.internal/", "@127.0.0.1:" + std::to_string(postgres_port) + "/"},
            {"db.example.internal:5432:", "127.0.0.1:" + std::to_string(postgres_port) + ":"},
            {"PASSWORD", password},
        };
        for (const auto& [from, to] : places)
            for (auto at = block.find(from); at != std::string::npos; at = block.find(from, at + to.size()))
                block.replace(at, from.size(), to);
        static const std::regex real(
            "(^|[^[:alnum:]_.-])/(var|etc|srv|backup|run)/|example\\.internal|PASSWORD|sudo ");
        if (std::regex_search(block, real))
            throw std::runtime_error("the guide's block names the real system:\n" + block);
        return block;
    }

    // Runs SCRIPT in sh -eu, in the work folder, with no terminal (so
    // that a password prompt reads INPUT), the built collector and
    // PostgreSQL's programs first on PATH, and `runuser -u postgres --`
    // standing in for the database's superuser on the test's server.
    shell_result shell(const std::string& script, const std::string& input = "") const {
        const std::string preamble =
            "PATH='" + bin + "':" + postgres_bin +
            ":$PATH\n"
            "runuser() {\n"
            "  [ \"$1 $2 $3\" = '-u postgres --' ] || { echo \"runuser $*: only -u postgres -- stands in\"; "
            "return 99; }\n"
            "  shift 3\n"
            "  PGHOST=127.0.0.1 PGPORT=" +
            std::to_string(postgres_port) +
            " PGUSER=postgres \"$@\"\n"
            "}\n";
        write_text_file(root + "/script.sh", preamble + script);
        write_text_file(root + "/input", input);
        int status = std::system(("cd '" + work + "' && setsid -w sh -eu '" + root + "/script.sh' <'" + root +
                                  "/input' >'" + root + "/output' 2>&1")
                                     .c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(root + "/output")};
    }

    nlohmann::json report(const std::string& db) const {
        auto result = shell("userstat-collector report --db '" + db + "' --format json\n");
        if (result.status != 0) throw std::runtime_error("report failed: " + result.output);
        return nlohmann::json::parse(result.output);
    }
};

// The unit as the guide's `systemctl` commands meet it: the collector with
// the unit's command line (the store in the state folder, then the
// settings file), as the folder's owner, and with the credentials of a
// drop-in's LoadCredential= lines handed over as systemd does.
class service {
  public:
    explicit service(const test_system& system) : system_(system) {}

    // The LoadCredential=NAME:PATH lines of DROPIN, for the next starts.
    void load_credentials(const std::string& dropin) {
        const std::string key = "LoadCredential=";
        std::istringstream lines(dropin);
        for (std::string line; std::getline(lines, line);) {
            auto colon = line.find(':');
            if (line.rfind(key, 0) == 0 && colon != std::string::npos)
                credentials_.emplace_back(line.substr(key.size(), colon - key.size()),
                                          line.substr(colon + 1));
        }
        if (credentials_.empty()) throw std::runtime_error("the drop-in loads no credential:\n" + dropin);
    }

    void start() {
        std::vector<std::string> prefix;
        if (as_root()) prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        if (!credentials_.empty()) {
            prefix.insert(prefix.end(), {"env", "-u", "PGPASSFILE", "CREDENTIALS_DIRECTORY=" + hand_over()});
        }
        process_ = std::make_unique<collector_process>(
            std::vector<std::string>{"--db", system_.store(), "--config", system_.etc + "/collector.conf",
                                     "--listen", "127.0.0.1:" + std::to_string(port_), "--no-dashboard"},
            prefix, system_.program());
        if (process_->port() <= 0)
            throw std::runtime_error("the collector did not start: " + process_->log());
        port_ = process_->port();  // the next start listens where nginx or a client expects it
    }
    void stop() {
        if (!process_) return;
        process_->signal(SIGTERM);
        process_->wait();
        process_.reset();
    }
    // Ended as by a crash or a lost power supply: its -wal stays.
    void kill() {
        process_->signal(SIGKILL);
        process_->wait();
        process_.reset();
    }
    int port() const { return port_; }
    std::string log() { return process_ ? process_->log() : ""; }
    int post(const installation& run) const {
        httplib::Client client("127.0.0.1", port_);
        auto answer = client.Post("/statistics", document_of(run), "application/x-www-form-urlencoded");
        return answer ? answer->status : -1;
    }

  private:
    // A fresh copy of each credential at each start, in a folder of the
    // service's user: the folder 0500, each file 0400.
    std::string hand_over() const {
        const std::string folder = system_.root + "/credentials";
        // (u+w first: the last start's folder is read-only, even to its owner.)
        std::string script = "if [ -d '" + folder + "' ]; then chmod u+w '" + folder + "'; fi\nrm -rf '" +
                             folder + "'\nmkdir '" + folder + "'\n";
        for (const auto& [name, path] : credentials_)
            script +=
                "cp '" + path + "' '" + folder + "/" + name + "'\nchmod 0400 '" + folder + "/" + name + "'\n";
        if (as_root()) script += "chown -R nobody:nogroup '" + folder + "'\n";
        script += "chmod 0500 '" + folder + "'\n";
        auto made = system_.shell(script);
        if (made.status != 0) throw std::runtime_error("handing over the credentials: " + made.output);
        return folder;
    }

    const test_system& system_;
    std::unique_ptr<collector_process> process_;
    std::vector<std::pair<std::string, std::string>> credentials_;
    int port_ = 0;
};

// Runs a guide block: its `systemctl stop|start userstat-collector` lines
// by the service, the lines between them by the shell, in order.
shell_result run_steps(const test_system& system, service& unit, const std::string& block,
                       const std::string& input = "") {
    std::istringstream lines(system.localised(block));
    std::string line, script, output;
    auto flush = [&]() -> bool {
        if (script.empty()) return true;
        auto result = system.shell(script, input);
        output += result.output;
        script.clear();
        return result.status == 0;
    };
    while (std::getline(lines, line)) {
        if (line.rfind("systemctl ", 0) != 0) {
            script += line + "\n";
            continue;
        }
        if (!flush()) return {1, output};
        if (line == "systemctl stop userstat-collector")
            unit.stop();
        else if (line == "systemctl start userstat-collector")
            unit.start();
        else
            return {1, output + "no stand-in for: " + line};
    }
    return {flush() ? 0 : 1, output};
}

installation numbered(int n) {
    installation run;
    run.timestamp += n * 3600;
    run.values["machine_code"] = std::string(1, static_cast<char>('A' + n % 26)) + "XYZ";
    run.values["install_status"] = n % 4 == 0 ? "failure" : "success";
    run.values["install_time"] = std::to_string(60 + 7 * n);
    return run;
}

void fill(service& unit, int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_EQ(unit.post(numbered(n)), 200) << n;
}

// The one file in FOLDER.
std::string only_file(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(dir);
    }
    if (names.size() != 1) throw std::runtime_error("not one file in " + folder);
    return folder + "/" + names[0];
}

// Debian's pg_hba.conf asks a password of every TCP connection from
// 127.0.0.1; so does the test's server, except of its superuser.
void require_passwords(const postgres_instance& server, const test_system& system) {
    std::string set = "hba=$(psql -h 127.0.0.1 -p " + std::to_string(server.port()) +
                      " -U postgres -d postgres -Atc 'SHOW hba_file')\n"
                      "printf 'local all all trust\\nhost all postgres 127.0.0.1/32 trust\\n"
                      "host all all 127.0.0.1/32 scram-sha-256\\n' > \"$hba\"\n"
                      "psql -h 127.0.0.1 -p " +
                      std::to_string(server.port()) +
                      " -U postgres -d postgres -Atc 'SELECT pg_reload_conf()'\n";
    auto result = system.shell(set);
    if (result.status != 0) throw std::runtime_error("pg_hba.conf: " + result.output);
}

// Claim: The guide's move to PostgreSQL, its backups and their restores give the store that was there, and
// the collector stores on it.
TEST(GuideSteps, the_move_to_postgresql_needs_the_owned_database_and_its_dump_restores_on_a_new_server) {
    if (!postgres_instance::available()) GTEST_SKIP() << "postgresql-15 is not installed";
    test_system system;
    postgres_instance first;
    require_passwords(first, system);
    system.postgres_port = first.port();
    service unit(system);
    unit.start();
    ASSERT_NO_FATAL_FAILURE(fill(unit, 0, 24));

    // A database that the superuser made for itself: the role may not
    // create the collector's tables in its public schema.
    auto unowned =
        system.shell("runuser -u postgres -- psql -d postgres -c \"CREATE ROLE collector LOGIN PASSWORD '" +
                     std::string(password) +
                     "'\"\n"
                     "runuser -u postgres -- createdb stats\n"
                     "userstat-collector copy --from '" +
                     system.store() + "' --to '" + system.postgres_uri() + "'\n");
    EXPECT_NE(unowned.status, 0) << unowned.output;
    EXPECT_NE(unowned.output.find("permission denied for schema public"), std::string::npos)
        << unowned.output;
    ASSERT_EQ(system.shell("runuser -u postgres -- dropdb stats\nrunuser -u postgres -- dropuser collector\n")
                  .status,
              0);

    // The guide's role and database, the password typed twice at the prompt.
    const std::string typed = std::string(password) + "\n" + password + "\n";
    auto made = run_steps(system, unit, guide_block("### The role and the database"), typed);
    ASSERT_EQ(made.status, 0) << made.output;
    // The settings, which every local user reads, name no password: the
    // guide's password file, its line typed into cat, holds it, and the
    // service gets that file through the guide's drop-in.
    auto settings = system.localised(guide_block("### The move"));
    EXPECT_EQ(settings.find(password), std::string::npos) << settings;
    write_text_file(system.etc + "/collector.conf", read_file(system.etc + "/collector.conf") + settings);
    const std::string pgpass = system.etc + "/pgpass";
    auto written = run_steps(system, unit, guide_block("### The move", 1),
                             system.localised(guide_block("### The move", 2)));
    ASSERT_EQ(written.status, 0) << written.output;
    struct stat made_file {};
    ASSERT_EQ(stat(pgpass.c_str(), &made_file), 0);
    EXPECT_EQ(made_file.st_mode & 07777, 0600u);
    unit.load_credentials(system.localised(guide_block("### The move", 3)));
    auto before = system.report(system.store());
    auto moved = run_steps(system, unit, guide_block("### The move", 4));
    ASSERT_EQ(moved.status, 0) << moved.output;  // its diff of the two reports is part of it
    EXPECT_EQ(system.report(system.postgres_uri()), before);
    ASSERT_EQ(before["documents"], 24) << before.dump();
    // The restarted service stores in PostgreSQL now, with the password of
    // its credential alone.
    ASSERT_NO_FATAL_FAILURE(fill(unit, 24, 30));
    EXPECT_NE(unit.log().find("taking pgpass from $CREDENTIALS_DIRECTORY"), std::string::npos) << unit.log();
    auto kept = system.report(system.postgres_uri());
    EXPECT_EQ(kept["documents"], 30) << kept.dump();

    auto dumped = run_steps(system, unit, guide_block("### Backing up PostgreSQL"));
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    unit.stop();

    // A new server of the same name: nothing on it, the role included.
    postgres_instance second;
    require_passwords(second, system);
    system.postgres_port = second.port();
    write_text_file(system.etc + "/collector.conf", system.localised(guide_block("### The move")));
    write_text_file(pgpass, system.localised(guide_block("### The move", 2)));
    auto restored = run_steps(
        system, unit, restoring(guide_block("### Restoring PostgreSQL"), only_file(system.backup)), typed);
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(system.report(system.postgres_uri()), kept);
    ASSERT_NO_FATAL_FAILURE(fill(unit, 30, 31));
    EXPECT_EQ(system.report(system.postgres_uri())["documents"], 31);
}

// Claim: The guide's move to PostgreSQL, its backups and their restores give the store that was there, and
// the collector stores on it.
TEST(GuideSteps, a_sqlite_backup_restores_as_the_guide_says_and_a_stale_wal_beside_it_undoes_the_restore) {
    test_system system;
    service unit(system);
    unit.start();
    ASSERT_NO_FATAL_FAILURE(fill(unit, 0, 20));
    auto backed_up = run_steps(system, unit, guide_block("### Backing up SQLite"));
    ASSERT_EQ(backed_up.status, 0) << backed_up.output;
    auto before = system.report(system.store());
    ASSERT_EQ(before["documents"], 20) << before.dump();
    std::string backup = only_file(system.backup);
    // More posts after the backup; then the collector dies, and its last
    // commits stay in its -wal.
    ASSERT_NO_FATAL_FAILURE(fill(unit, 20, 26));
    unit.kill();
    ASSERT_EQ(access((system.store() + "-wal").c_str(), F_OK), 0);

    // The backup copied in, the -wal left beside it: SQLite replays that
    // -wal over the copy, and the store is not the backup's.
    std::string crashed = system.root + "/crashed";
    ASSERT_EQ(system
                  .shell("cp -a '" + system.state + "' '" + crashed + "'\ncp '" + backup + "' '" + crashed +
                         "/stats.sqlite'\n")
                  .status,
              0);
    auto stale =
        system.shell("userstat-collector report --db '" + crashed + "/stats.sqlite' --format json\n");
    EXPECT_TRUE(stale.status != 0 || nlohmann::json::parse(stale.output) != before) << stale.output;

    // The guide's restore, even where the store itself was lost and only
    // its -wal and -shm stayed.
    ASSERT_EQ(unlink(system.store().c_str()), 0);
    std::string restore = restoring(guide_block("### Restoring SQLite"), backup);
    auto restored = run_steps(system, unit, restore);
    ASSERT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(system.report(system.store()), before);
    EXPECT_EQ(unit.post(numbered(40)), 200);
    EXPECT_EQ(system.report(system.store())["documents"], 21);

    if (!as_root()) return;  // then the collector is the copy's owner anyway
    // Without the owner's step, a copy that root made where the store was
    // lost is root's: the collector cannot write it.
    unit.stop();
    ASSERT_EQ(unlink(system.store().c_str()), 0);
    std::string without_owner;
    std::istringstream lines(restore);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("chown ", 0) != 0 && line.rfind("chmod ", 0) != 0) without_owner += line + "\n";
    ASSERT_EQ(run_steps(system, unit, without_owner).status, 0);
    EXPECT_NE(unit.post(numbered(41)), 200);
}

// Claim: Behind the guide's nginx, a collector restarted within curl's retries loses no installation.
TEST(GuideSteps, behind_the_guides_nginx_an_installation_posted_while_the_collector_restarts_is_stored) {
    if (!nginx_installed()) GTEST_SKIP() << "nginx is not installed";
    test_system system;
    service unit(system);
    unit.start();
    nginx_front nginx(unit.port());
    ASSERT_GT(nginx.port(), 0) << nginx.error_log();
    unit.stop();

    // The installation posts while the collector is down: nginx answers
    // 502 and curl tries again after 1, 2 and 4 s.
    shell_result installed{};
    std::thread installer([&] {
        installed =
            system.shell("TMPDIR=. '" USERSTAT_HOST_PROGRAM "' --plugin '" USERSTAT_PLUGIN_LIBRARY
                         "' --templates '" EXAMPLES_DIR "' --vars '" EXAMPLES_DIR
                         "/gui-success.vars' --set INSTALL_STATISTICS_SERVER_ADDRESS=http://127.0.0.1:" +
                         std::to_string(nginx.port()) + "/statistics\n");
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    unit.start();
    installer.join();
    EXPECT_NE(installed.output.find("send_user_stat returned 0"), std::string::npos) << installed.output;
    EXPECT_EQ(system.report(system.store())["documents"], 1) << installed.output;
}

}  // namespace
