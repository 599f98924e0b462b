/*
 * Runs a real nginx for a test on configuration text cut out of the Markdown guide. A fenced nginx
 * block is found by a marker, edited by exact text replacement and wrapped in a minimal main
 * configuration kept in a folder of its own. The constructor then forks nginx and polls its port
 * until it answers, exits or runs out of time. Callers must check port() before using it, since a
 * failed start leaves -1 there and does not throw.
 */
#include "tests/collector/nginx_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/collector/collector_fixtures.h"

namespace {

const char* const nginx_program = "/usr/sbin/nginx";

std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A port nobody listens on now.
int free_port() {
    // The port in `address` is left at zero, so the kernel picks a free one at bind, and
    // getsockname reads it back in network byte order.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool nginx_installed() { return access(nginx_program, X_OK) == 0; }

void replace_once(std::string& text, const std::string& from, const std::string& to) {
    auto at = text.find(from);
    // A guide whose wording has changed ends here, rather than giving nginx a block with the old
    // line still in it.
    if (at == std::string::npos) throw std::runtime_error("the guide's nginx block has no \"" + from + "\"");
    text.replace(at, from.size(), to);
}

std::string guide_nginx_block(const std::string& marker) {
    std::string guide = file_text(std::string(DOCS_DIR) + "/collector.md");
    const std::string fence = "```nginx\n";
    // The loop's step starts from a position the body has already moved past the opening fence, so
    // the same block is not found twice. A closing fence lacks the word nginx and cannot match.
    for (auto start = guide.find(fence); start != std::string::npos; start = guide.find(fence, start)) {
        start += fence.size();
        std::string block = guide.substr(start, guide.find("```", start) - start);
        if (block.find(marker) != std::string::npos) return block;
    }
    return {};
}

std::string guide_nginx_config() { return guide_nginx_block("server 127.0.0.1:8080;"); }

std::string without_tls(const std::string& block, int port) {
    std::string plain = block;
    replace_once(plain, "listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    std::string kept;
    std::istringstream lines(plain);
    // One substring test drops both ssl_certificate and ssl_certificate_key lines.
    for (std::string line; std::getline(lines, line);)
        if (line.find("ssl_certificate") == std::string::npos) kept += line + "\n";
    return kept;
}

nginx_front::nginx_front(int collector_port)
    : nginx_front([collector_port](int port) {
          std::string block = guide_nginx_config();
          replace_once(block, "server 127.0.0.1:8080;",
                       "server 127.0.0.1:" + std::to_string(collector_port) + ";");
          return without_tls(block, port);
      }) {}

nginx_front::nginx_front(const std::function<std::string(int port)>& blocks) {
    static int count = 0;
    folder_ = scratch_path("nginx" + std::to_string(++count));
    mkdir(folder_.c_str(), 0755);  // its workers run as nobody
    int port = free_port();
    std::string kept = blocks(port);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the fork. "daemon off" keeps nginx's master as the direct child, the process that `pid_`
    // names for kill and waitpid.
    std::ofstream(folder_ + "/nginx.conf")
        << "daemon off;\nworker_processes 2;\nworker_rlimit_nofile 16384;\npid " << folder_
        << "/nginx.pid;\nerror_log " << folder_ << "/error.log;\nevents { worker_connections 8192; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << folder_ << "/body;\n  proxy_temp_path "
        << folder_ << "/proxy;\n"
        << kept << "}\n";
    pid_ = fork();
    if (pid_ == 0) {
        execl(nginx_program, nginx_program, "-c", (folder_ + "/nginx.conf").c_str(), "-p", folder_.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied
        // from the test.
        _exit(127);
    }
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        if (accepts(port)) {
            port_ = port;
            return;
        }
        // WNOHANG gives 0 while nginx runs and its pid once it has exited, for instance over a bad
        // configuration. The child is then reaped, so `pid_` is cleared to keep the destructor
        // from signalling a number that may be reused.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

nginx_front::~nginx_front() {
    // After a timeout `pid_` is still set, so that nginx is stopped too. The test also keeps -1
    // from kill, where it would mean every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string nginx_front::error_log() const { return file_text(folder_ + "/error.log"); }
