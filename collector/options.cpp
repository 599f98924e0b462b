#include "collector/options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace userstat_collector {
namespace {

using setter = std::map<std::string, std::string>;

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A config file is a few dozen short lines; the bounds keep a wrong path
// (--config /dev/zero, a log file) from being read without end.
constexpr std::size_t config_size_limit = 64 * 1024;
constexpr std::size_t config_line_limit = 4096;

std::string config_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw usage_error("cannot read the config file " + path);
    std::string text(config_size_limit + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw usage_error("cannot read the config file " + path);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > config_size_limit)
        throw usage_error("the config file " + path + " is larger than " +
                          std::to_string(config_size_limit / 1024) + " KiB");
    return text;
}

// The pairs of name and value of a command line, with the flags that take
// no value; "--config FILE" is read in place, so the command line after it
// overrides it.
std::vector<std::pair<std::string, std::string>> pairs_of(const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& flags) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        if (name.rfind("--", 0) != 0) throw usage_error("unexpected argument: " + name);
        name = name.substr(2);
        std::string value;
        auto equals = name.find('=');
        bool is_flag = false;
        for (const auto& flag : flags) is_flag = is_flag || flag == name;
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (!is_flag) {
            if (i + 1 >= arguments.size()) throw usage_error("--" + name + " needs a value");
            value = arguments[++i];
        }
        if (name == "config") {
            std::istringstream in(config_text(value));
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                if (line.size() > config_line_limit)
                    throw usage_error(value + ":" + std::to_string(number) + ": a line longer than " +
                                      std::to_string(config_line_limit) + " bytes");
                line = trimmed(line);
                if (line.empty() || line[0] == '#') continue;
                auto at = line.find('=');
                if (at == std::string::npos)
                    throw usage_error(value + ":" + std::to_string(number) + ": expected name = value");
                pairs.emplace_back(trimmed(line.substr(0, at)), trimmed(line.substr(at + 1)));
            }
            continue;
        }
        pairs.emplace_back(name, value);
    }
    return pairs;
}

double positive_number(const std::string& name, const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0) || value > 1e12)
        throw usage_error("--" + name + " needs a positive number, not \"" + text + "\"");
    return value;
}

std::size_t byte_size(const std::string& name, const std::string& text) {
    std::string digits = text;
    std::size_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
        unit = digits.back() == 'K' ? 1024 : 1024 * 1024;
        digits.pop_back();
    }
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw usage_error("--" + name + " needs a size in bytes (with K or M), not \"" + text + "\"");
    std::size_t value = std::stoull(digits) * unit;
    if (value == 0) throw usage_error("--" + name + " must be above 0");
    return value;
}

bool flag_value(const std::string& name, const std::string& text) {
    if (text.empty() || text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    throw usage_error("--" + name + " is true or false, not \"" + text + "\"");
}

// Secrets that systemd hands over with LoadCredential=, in a folder only
// this service reads: a path that neither the config file nor the command
// line gave is the credential named here, when $CREDENTIALS_DIRECTORY holds
// it. A path given always wins.
struct credential_row {
    const char* credential;
    std::string server_settings::*path;
};
const credential_row credential_rows[] = {
    {"dashboard-token", &server_settings::dashboard_token_file},
    {"tls-cert", &server_settings::tls_cert},
    {"tls-key", &server_settings::tls_key},
};

void take_credentials(server_settings& s) {
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (!folder || !*folder) return;
    for (const credential_row& row : credential_rows) {
        std::string path = std::string(folder) + "/" + row.credential;
        struct stat found {};
        if (!(s.*row.path).empty() || stat(path.c_str(), &found) != 0) continue;
        s.*row.path = path;
        s.from_credentials.push_back(row.credential);
    }
}

}  // namespace

const char usage_text[] =
    "usage: userstat-collector --db FILE|URI [options]     receive and store documents\n"
    "       userstat-collector report --db FILE|URI [--since DATE] [--until DATE]\n"
    "                          [--product P] [--version V] [--format text|json|csv]\n"
    "       userstat-collector copy --from FILE|URI --to FILE|URI [--templates DIR]\n"
    "\n"
    "  --db FILE|URI             SQLite file, or postgresql://... for PostgreSQL\n"
    "  --listen HOST:PORT        ingest address (127.0.0.1:8080)\n"
    "  --path PATH               ingest path (/statistics)\n"
    "  --tls-cert FILE --tls-key FILE   serve HTTPS instead of HTTP\n"
    "  --body-limit SIZE         largest body kept, in bytes, or with K or M (4M)\n"
    "  --request-timeout SEC     deadline for a whole request, from its first byte (30)\n"
    "  --idle-timeout SEC        how long a connection may wait for its next request (15)\n"
    "  --max-connections N       open connections at most; the oldest idle close first (4096)\n"
    "  --max-connections-per-address N   from one client address (256)\n"
    "  --trusted-proxy ADDRESS   a proxy all clients come through, not limited per address\n"
    "                            (repeatable)\n"
    "  --templates DIR           the vendor's message_template.json and payload_template.json\n"
    "  --workers N               threads that serve the connections and parse the bodies\n"
    "                            (one per CPU, at least 2)\n"
    "  --group-window-ms MS      how long a group commit waits for more requests (0.2); those\n"
    "                            that arrive while one commits join the next anyway\n"
    "  --max-depth N             deepest JSON nesting that counts as JSON (64)\n"
    "  --dashboard-listen HOST:PORT   dashboard and /api/summary (127.0.0.1:8081)\n"
    "  --no-dashboard            serve no dashboard address\n"
    "  --dashboard-token-file FILE    token that a non-loopback dashboard asks for\n"
    "  --dashboard-host NAME     a further Host name the dashboard accepts (repeatable)\n"
    "  --config FILE             read settings as name = value lines\n"
    "  --check-config            check the settings, the store and the templates, then exit\n"
    "\n"
    "Under systemd's LoadCredential=, the credentials dashboard-token, tls-cert and tls-key in\n"
    "$CREDENTIALS_DIRECTORY stand for --dashboard-token-file, --tls-cert and --tls-key where those\n"
    "are not given.\n";

endpoint parse_endpoint(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw usage_error("expected HOST:PORT, not \"" + text + "\"");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw usage_error("bad port in \"" + text + "\"");
    return {host, std::stoi(port)};
}

server_settings parse_server_arguments(const std::vector<std::string>& arguments) {
    server_settings s;
    for (const auto& [name, value] : pairs_of(arguments, {"check-config", "no-dashboard"})) {
        if (name == "db")
            s.db = value;
        else if (name == "listen")
            s.listen = parse_endpoint(value);
        else if (name == "dashboard-listen")
            s.dashboard_listen = parse_endpoint(value);
        else if (name == "no-dashboard")
            s.dashboard = !flag_value(name, value);
        else if (name == "path") {
            if (value.empty() || value[0] != '/') throw usage_error("--path must begin with /");
            s.path = value;
        } else if (name == "tls-cert")
            s.tls_cert = value;
        else if (name == "tls-key")
            s.tls_key = value;
        else if (name == "body-limit")
            s.body_limit = byte_size(name, value);
        else if (name == "request-timeout")
            s.request_timeout = positive_number(name, value);
        else if (name == "idle-timeout")
            s.idle_timeout = positive_number(name, value);
        else if (name == "max-connections")
            s.max_connections = static_cast<std::size_t>(positive_number(name, value));
        else if (name == "max-connections-per-address")
            s.max_connections_per_address = static_cast<std::size_t>(positive_number(name, value));
        else if (name == "trusted-proxy")
            s.trusted_proxies.push_back(value);
        else if (name == "templates")
            s.templates = value;
        else if (name == "workers")
            s.workers = static_cast<std::size_t>(positive_number(name, value));
        else if (name == "group-window-ms")
            s.group_window_ms = positive_number(name, value);
        else if (name == "max-depth")
            s.max_depth = static_cast<std::size_t>(positive_number(name, value));
        else if (name == "dashboard-token-file")
            s.dashboard_token_file = value;
        else if (name == "dashboard-host")
            s.dashboard_hosts.push_back(value);
        else if (name == "check-config")
            s.check_config = flag_value(name, value);
        else
            throw usage_error("unknown option --" + name);
    }
    if (s.db.empty()) throw usage_error("--db is needed");
    take_credentials(s);
    if (s.tls_cert.empty() != s.tls_key.empty()) {
        std::string why = "--tls-cert and --tls-key go together";
        for (const std::string& name : s.from_credentials)
            if (name.rfind("tls-", 0) == 0) why += " (--" + name + " is the credential of that name)";
        throw usage_error(why);
    }
    if (s.workers > 1024) throw usage_error("--workers must be at most 1024");
    return s;
}

report_settings parse_report_arguments(const std::vector<std::string>& arguments) {
    report_settings s;
    for (const auto& [name, value] : pairs_of(arguments, {})) {
        if (name == "db")
            s.db = value;
        else if (name == "since" || name == "until") {
            if (!is_day(value))
                throw usage_error("--" + name + " needs a date YYYY-MM-DD, not \"" + value + "\"");
            (name == "since" ? s.filters.since : s.filters.until) = value;
        } else if (name == "product")
            s.filters.product = value;
        else if (name == "version")
            s.filters.version = value;
        else if (name == "format") {
            if (value != "text" && value != "json" && value != "csv")
                throw usage_error("--format is text, json or csv");
            s.format = value;
        } else
            throw usage_error("unknown report option --" + name);
    }
    if (s.db.empty()) throw usage_error("report needs --db");
    return s;
}

copy_settings parse_copy_arguments(const std::vector<std::string>& arguments) {
    copy_settings s;
    for (const auto& [name, value] : pairs_of(arguments, {})) {
        if (name == "from")
            s.from = value;
        else if (name == "to")
            s.to = value;
        else if (name == "templates")
            s.templates = value;
        else
            throw usage_error("unknown copy option --" + name);
    }
    if (s.from.empty() || s.to.empty()) throw usage_error("copy needs --from and --to");
    return s;
}

}  // namespace userstat_collector
