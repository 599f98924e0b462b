/*
 * Turns a command line, and any config file it names, into the settings struct of one of four
 * commands, or into a two-line refusal. Arguments and config lines are first flattened into one
 * ordered list of names, values and origins; the command's parse function then walks that list
 * once and converts each value, so a later entry replaces an earlier one while repeatable options
 * add up. Checks that involve several settings run after the walk. Helpers report a fault by
 * throwing, and the parse functions turn that into a returned failure. Parsing the server's
 * arguments also reads the environment and may change it.
 */
#include "collector/options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace userstat_collector {
namespace {

// A wrong command line or config file: what is wrong, where (FILE:LINE in a
// config file, empty on the command line), and one line on what to write.
// It stays an exception inside this file, where some forty checks sit in
// small helpers nested two deep below the parse functions, and never leaves
// it: each parse function catches it (parsed() below) and answers an
// outcome, as the collector's other functions do.
class usage_error : public std::runtime_error {
  public:
    // A fault that belongs to no single line, such as a config file that cannot be opened, leaves
    // `where` empty as well, so its message starts with the program's name.
    explicit usage_error(const std::string& what, std::string hint = default_usage_hint,
                         std::string where = {})
        : std::runtime_error(what), hint_(std::move(hint)), where_(std::move(where)) {}
    // The two lines the collector refuses it with.
    std::string lines() const {
        return (where_.empty() ? "userstat-collector" : where_) + ": " + what() + "\n" + hint_;
    }

  private:
    std::string hint_, where_;
};

// The caller has to name `settings`, because it appears only in the return type; `parse` is
// deduced from the lambda.
template <class settings, class parse>
outcome<settings> parsed(parse&& read) {
    // Only usage_error becomes a failure; an exception of another type passes through. That is why
    // the number readers below check the text before they call std::stoi or std::stoull, whose own
    // exceptions would not be caught here.
    try {
        return read();
    } catch (const usage_error& fault) {
        return failure{fault.lines()};
    }
}

std::string trimmed(const std::string& text) {
    // "\r" counts as blank because std::getline cuts at "\n" alone: in a file with CRLF line ends
    // each line would otherwise keep a "\r" at the end of its value.
    auto first = text.find_first_not_of(" \t\r");
    // Text of blanks alone has to leave here, since substr throws when it is asked to start at
    // npos.
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A config file is a few dozen short lines; the bounds keep a wrong path
// (--config /dev/zero, a log file) from being read without end.
constexpr std::size_t config_size_limit = 64 * 1024;
// Counted without the newline, so a line of exactly 4096 bytes still passes.
constexpr std::size_t config_line_limit = 4096;

std::string config_text(const std::string& path) {
    // Binary mode keeps the bytes as they are, so the size limit counts what the file holds.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw usage_error("cannot read the config file " + path);
    // One byte more than the limit is asked for, which tells a file that just fits from one that
    // is too large: 65536 bytes are read as 65536 and pass, while anything longer fills all 65537
    // and is refused, without the rest being read.
    std::string text(config_size_limit + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Only bad() means a read error here. A file shorter than the buffer sets the end and fail
    // bits, which is the normal case, so testing the stream itself would refuse every file of an
    // accepted size.
    if (in.bad()) throw usage_error("cannot read the config file " + path);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > config_size_limit)
        throw usage_error("the config file " + path + " is larger than " +
                          std::to_string(config_size_limit / 1024) + " KiB");
    return text;
}

// One setting as given: its name without dashes, its value, and where it
// came from ("FILE:LINE", or empty for the command line).
struct setting {
    std::string name, value, where;
    // The name as the operator wrote it, for the messages.
    std::string shown() const { return where.empty() ? "--" + name : name; }
};

// Appends to the caller's list in file order, so the place of --config on the command line decides
// what overrides what. It throws at the first wrong line. Names are not checked here, because each
// command knows its own; an unknown one is refused later, with the origin kept in `where`.
void add_config_file(const std::string& path, std::vector<setting>& settings) {
    std::istringstream in(config_text(path));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Blank lines and comments count too, so the number in FILE:LINE is the one an editor
        // shows.
        ++number;
        std::string where = path + ":" + std::to_string(number);
        // This comes before the line is parsed because the parser's messages quote the line they
        // refuse.
        if (line.size() > config_line_limit)
            throw usage_error("a line longer than " + std::to_string(config_line_limit) + " bytes",
                              "is this a config file? Each line is name = value", where);
        // Two layers come back: the outcome says whether the line is well formed, and the optional
        // inside it is empty for a blank line or a comment, which adds no setting.
        outcome<std::optional<config_entry>> entry = config_entry_of(line);
        if (!entry)
            throw usage_error(entry.error, "each line is name = value, the names those of --help", where);
        if (*entry.value) settings.push_back({(*entry.value)->name, (*entry.value)->value, where});
    }
}

// The settings of a command line, with the flags that take no value;
// "--config FILE" is read in place, so the command line after it overrides
// it.
std::vector<setting> settings_of(const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& flags) {
    std::vector<setting> settings;
    // The index also moves inside the loop, where an option takes the next argument as its value.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        // rfind with position 0 tests for the prefix alone, without searching the rest. A stray
        // word ends up here too: "--merge false" is refused at "false", because a flag takes a
        // value only in the form --merge=false.
        if (name.rfind("--", 0) != 0) throw usage_error("unexpected argument: " + name);
        name = name.substr(2);
        std::string value;
        auto equals = name.find('=');
        bool is_flag = false;
        // Compares the whole argument, so "merge=false" is not found among the flags; the test for
        // "=" below comes first and handles it.
        for (const auto& flag : flags) is_flag = is_flag || flag == name;
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        } else if (!is_flag) {
            // A flag without "=" reaches neither branch and keeps an empty value, which
            // flag_value() reads as true.
            if (i + 1 >= arguments.size())
                throw usage_error("--" + name + " needs a value", usage_line_of(name));
            value = arguments[++i];
        }
        // Only the command line is searched for "config". A config line inside a file is stored as
        // an ordinary setting, which no parse function knows and each refuses as unknown, so files
        // cannot include one another or loop. Options placed before --config are overridden by the
        // file, those after it override the file.
        if (name == "config")
            add_config_file(value, settings);
        else
            settings.push_back({name, value, {}});
    }
    return settings;
}

// A wrong value: the message with the option's own line of the usage as
// the hint, and where the value came from.
usage_error wrong_value(const setting& given, const std::string& what) {
    return usage_error(given.shown() + " " + what, usage_line_of(given.name), given.where);
}

// Accepts what std::strtod reads, so 0.2 and 1e3 both work, and callers that need a count cut off
// the fraction.
double positive_number(const setting& given) {
    char* end = nullptr;
    double value = std::strtod(given.value.c_str(), &end);
    // `end` must have reached the terminator, or "30s" would pass as 30. !(value > 0) is written
    // that way round so that NaN, which compares false with everything, is refused as well. The
    // upper bound turns away infinity and keeps the casts to std::size_t in
    // parse_server_arguments() within range.
    if (given.value.empty() || *end != '\0' || !(value > 0) || value > 1e12)
        throw wrong_value(given, "needs a positive number, not \"" + given.value + "\"");
    return value;
}

// "4M" gives the digits "4" and the unit 1048576, so 4194304. Suffixes are upper case only; "4m"
// fails the digit test.
std::size_t byte_size(const setting& given) {
    std::string digits = given.value;
    std::size_t unit = 1;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'M')) {
        unit = digits.back() == 'K' ? 1024 : 1024 * 1024;
        digits.pop_back();
    }
    // The test has to come before std::stoull, which would accept a sign or leading blanks and
    // throw on other text. Ten digits at most keep the product within 64 bits: 9999999999 times
    // 1048576 is about 1.05e16.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw wrong_value(given, "needs a size in bytes (with K or M), not \"" + given.value + "\"");
    std::size_t value = std::stoull(digits) * unit;
    if (value == 0) throw wrong_value(given, "must be above 0");
    return value;
}

// Days of documents to keep: at least one, at most about a thousand years.
int day_count(const setting& given) {
    const std::string& text = given.value;
    // The order matters: std::stoi runs only on one to six digits, so it can neither throw nor
    // overflow, and the largest value is 999999. Refusing 0 lets keep_days == 0 mean "not given"
    // in the settings structs.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) == 0)
        throw wrong_value(given, "needs a number of days from 1, not \"" + text + "\"");
    return std::stoi(text);
}

bool flag_value(const setting& given) {
    const std::string& text = given.value;
    // Empty means true because a bare --merge arrives without a value. A config line "merge =" is
    // read the same way.
    if (text.empty() || text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    throw wrong_value(given, "is true or false, not \"" + text + "\"");
}

// Knows nothing of the setting it reads for; endpoint_value() adds that to the message.
endpoint parse_endpoint(const std::string& text) {
    // The last colon splits, since an IPv6 address has colons of its own: "[::1]:8080" gives the
    // host "[::1]", whose brackets go below, and the port 8080.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw usage_error("expected HOST:PORT, not \"" + text + "\"");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    // Five digits at most keep std::stoi in range before the comparison with 65535. Port 0 is
    // accepted.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port) > 65535)
        throw usage_error("bad port in \"" + text + "\"");
    return {host, std::stoi(port)};
}

endpoint endpoint_value(const setting& given) {
    try {
        return parse_endpoint(given.value);
    } catch (const usage_error& fault) {
        // Rethrown with the setting's name, origin and usage line, as in "--listen: bad port in
        // "a:99999"". The general hint that parse_endpoint() attached is dropped.
        throw usage_error(given.shown() + ": " + fault.what(), usage_line_of(given.name), given.where);
    }
}

// `command` carries its own trailing space, as in "report ", so that it can be left out for the
// server. A config file meant for the server is refused this way by the other commands if it
// holds, for example, `listen`.
usage_error unknown_setting(const setting& given, const std::string& command = {}) {
    if (given.where.empty())
        return usage_error("unknown " + command + "option --" + given.name, default_usage_hint);
    return usage_error("unknown " + command + "setting \"" + given.name + "\"",
                       "the settings are the long options of userstat-collector --help without their dashes",
                       given.where);
}

request_lines request_lines_value(const setting& given) {
    if (given.value == "all") return request_lines::all;
    if (given.value == "errors") return request_lines::errors;
    if (given.value == "none") return request_lines::none;
    throw wrong_value(given, "is all, errors or none, not \"" + given.value + "\"");
}

// Secrets that systemd hands over with LoadCredential=, in a folder only
// this service reads: a path that neither the config file nor the command
// line gave is the credential named here, when $CREDENTIALS_DIRECTORY holds
// it. A path given always wins.
struct credential_row {
    // `credential` is both the file name in the folder and the name recorded in from_credentials;
    // `path` is a pointer to the member of server_settings that receives the file's path.
    const char* credential;
    std::string server_settings::*path;
};
const credential_row credential_rows[] = {
    {"dashboard-token", &server_settings::dashboard_token_file},
    {"tls-cert", &server_settings::tls_cert},
    {"tls-key", &server_settings::tls_key},
};

// Has to run after all settings are read, since an empty member is what tells it that no path was
// given. Only the paths are stored; the files are not opened here.
void take_credentials(server_settings& s) {
    const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
    if (!folder || !*folder) return;
    for (const credential_row& row : credential_rows) {
        std::string path = std::string(folder) + "/" + row.credential;
        struct stat found {};
        // s.*row.path reads as s.*(row.path), because "." binds tighter than ".*". A credential
        // that is absent or not needed is skipped without an error and stays out of
        // from_credentials.
        if (!(s.*row.path).empty() || stat(path.c_str(), &found) != 0) continue;
        s.*row.path = path;
        s.from_credentials.push_back(row.credential);
    }
    // The PostgreSQL role's password, in libpq's password file format: libpq
    // reads PGPASSFILE for every connection whose address has no password,
    // so the address in the settings (which every local user may read)
    // needs none. Set before any connection is made.
    std::string pgpass = std::string(folder) + "/pgpass";
    struct stat found {};
    // PGPASSFILE counts as set even when it is empty. Because setenv changes the whole process, a
    // second call finds it set and no longer lists "pgpass" in from_credentials.
    if (!std::getenv("PGPASSFILE") && stat(pgpass.c_str(), &found) == 0) {
        setenv("PGPASSFILE", pgpass.c_str(), 1);
        s.from_credentials.push_back("pgpass");
    }
}

}  // namespace

// Also read as data: usage_line_of() takes its hints from this text, so an option's own line must
// begin with the option, after blanks only, and have a space behind the name. The extern
// declaration in the header is what lets other files link to this const array.
const char usage_text[] =
    "usage: userstat-collector --db FILE|URI [options]     receive and store documents\n"
    "       userstat-collector report --db FILE|URI [--since DATE] [--until DATE]\n"
    "                          [--product P] [--version V] [--by day|week|month]\n"
    "                          [--format text|json|csv]\n"
    "       userstat-collector copy --from FILE|URI --to FILE|URI [--templates DIR] [--merge]\n"
    "       userstat-collector prune --db FILE|URI --before DATE|--keep-days N\n"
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
    "                            (one per CPU it may run on, at least 2)\n"
    "  --group-window-ms MS      how long a group commit waits for more requests (0.2); those\n"
    "                            that arrive while one commits join the next anyway\n"
    "  --max-depth N             deepest JSON nesting that counts as JSON (64)\n"
    "  --dashboard-listen HOST:PORT   dashboard and /api/summary (127.0.0.1:8081)\n"
    "  --no-dashboard            serve no dashboard address\n"
    "  --dashboard-token-file FILE    token that a non-loopback dashboard asks for\n"
    "  --dashboard-host NAME     a further Host name the dashboard accepts (repeatable)\n"
    "  --log FILE                write the log to FILE, reopened on SIGHUP (standard error)\n"
    "  --log-requests all|errors|none   which requests get a log line (all); errors: 400 and up\n"
    "  --config FILE             read settings as name = value lines\n"
    "  --check-config            check the settings, the store and the templates, then exit\n"
    "  --keep-days N             at start and then daily, remove the documents last\n"
    "                            received before the N days before today, with their\n"
    "                            counts (unset: keep every document)\n"
    "\n"
    "  copy refuses a destination that holds documents; --merge copies into it anyway:\n"
    "  a document already there keeps its columns and first receipt, gains the source's\n"
    "  posts of it as repeats, and keeps the later last receipt of the two, so merging\n"
    "  one source twice counts its posts twice.\n"
    "  prune removes the documents last received before DATE (or before the N days\n"
    "  before today) and takes what each added off the counts.\n"
    "\n"
    "Under systemd's LoadCredential=, the credentials dashboard-token, tls-cert and tls-key in\n"
    "$CREDENTIALS_DIRECTORY stand for --dashboard-token-file, --tls-cert and --tls-key where those\n"
    "are not given, and the credential pgpass is the PostgreSQL password file (PGPASSFILE) where\n"
    "PGPASSFILE is not set.\n";

// Returns its failures instead of throwing, since it is also called from outside. The messages
// carry no file or line; add_config_file() adds them.
outcome<std::optional<config_entry>> config_entry_of(const std::string& line) {
    const std::optional<config_entry> none;
    // The name ends at "=", and a "#" before it begins a comment.
    auto equals = line.find('=');
    auto hash = line.find('#');
    // "# a = b" is a comment although it holds "=". "name # a = b" has text before the "#" but no
    // "=" there, so it is refused rather than ignored.
    if (hash != std::string::npos && (equals == std::string::npos || hash < equals)) {
        if (trimmed(line.substr(0, hash)).empty()) return none;
        return failure{"expected name = value before the comment"};
    }
    if (trimmed(line).empty()) return none;
    if (equals == std::string::npos) {
        return failure{"expected name = value, not \"" + trimmed(line) + "\""};
    }
    // Later "=" signs belong to the value. Nothing after "=" gives an empty value, which is left
    // to the setting's own check.
    config_entry entry{trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1))};
    if (entry.name.empty()) {
        return failure{"no name before \"=\""};
    }
    // A reference, so the steps below change the entry itself.
    std::string& value = entry.value;
    if (!value.empty() && value.front() == '"') {
        // The next quote ends the value, as there is no escape for one inside. For "a # b" # note
        // the value becomes a # b, and the rest, # note, passes as a comment.
        auto closing = value.find('"', 1);
        if (closing == std::string::npos) {
            return failure{"the value's quote is not closed"};
        }
        std::string rest = trimmed(value.substr(closing + 1));
        if (!rest.empty() && rest.front() != '#') {
            return failure{"\"" + rest + "\" after the value's closing quote"};
        }
        // `rest` is taken before this line because it is cut from the same string.
        value = value.substr(1, closing - 1);
    } else {
        // Without a "#", find gives npos and substr keeps the whole value. The second trim removes
        // the blanks that stood before the comment.
        value = trimmed(value.substr(0, value.find('#')));
    }
    return std::optional<config_entry>(std::move(entry));
}

std::string usage_line_of(const std::string& name) {
    std::istringstream lines(usage_text);
    // The trailing space keeps --max-connections from matching the line of
    // --max-connections-per-address.
    const std::string option = "--" + name + " ";
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find(option);
        // The option must be the first text on its line, which skips the synopsis, where --db
        // follows the program's name. Options shown only there or second on a line, such as
        // --since or --tls-key, get the general hint.
        if (at != std::string::npos && line.find_first_not_of(' ') == at) return trimmed(line);
    }
    return default_usage_hint;
}

outcome<server_settings> parse_server_arguments(const std::vector<std::string>& arguments) {
    return parsed<server_settings>([&] {
        server_settings s;
        // Names only the options that take no value; one missing here would swallow the argument
        // after it. Since no-dashboard stores the opposite of its value, --no-dashboard=false on
        // the command line brings back a dashboard that the config file turned off.
        for (const setting& given : settings_of(arguments, {"check-config", "no-dashboard"})) {
            const std::string& name = given.name;
            const std::string& value = given.value;
            if (name == "db")
                s.db = value;
            else if (name == "listen")
                s.listen = endpoint_value(given);
            else if (name == "dashboard-listen")
                s.dashboard_listen = endpoint_value(given);
            else if (name == "no-dashboard")
                s.dashboard = !flag_value(given);
            else if (name == "path") {
                if (value.empty() || value[0] != '/') throw wrong_value(given, "must begin with /");
                s.path = value;
            } else if (name == "tls-cert")
                s.tls_cert = value;
            else if (name == "tls-key")
                s.tls_key = value;
            else if (name == "body-limit")
                s.body_limit = byte_size(given);
            else if (name == "request-timeout")
                s.request_timeout = positive_number(given);
            else if (name == "idle-timeout")
                s.idle_timeout = positive_number(given);
            else if (name == "max-connections")
                s.max_connections = static_cast<std::size_t>(positive_number(given));
            else if (name == "max-connections-per-address")
                s.max_connections_per_address = static_cast<std::size_t>(positive_number(given));
            else if (name == "trusted-proxy")
                s.trusted_proxies.push_back(value);
            else if (name == "templates")
                s.templates = value;
            else if (name == "workers")
                s.workers = static_cast<std::size_t>(positive_number(given));
            else if (name == "group-window-ms")
                s.group_window_ms = positive_number(given);
            else if (name == "max-depth")
                s.max_depth = static_cast<std::size_t>(positive_number(given));
            else if (name == "dashboard-token-file")
                s.dashboard_token_file = value;
            else if (name == "dashboard-host")
                s.dashboard_hosts.push_back(value);
            else if (name == "log") {
                if (value.empty()) throw wrong_value(given, "needs a file");
                s.log_file = value;
            } else if (name == "log-requests")
                s.log_requests = request_lines_value(given);
            else if (name == "check-config")
                s.check_config = flag_value(given);
            else if (name == "keep-days")
                s.keep_days = day_count(given);
            else
                throw unknown_setting(given);
        }
        if (s.db.empty()) throw usage_error("--db is needed", usage_line_of("db"));
        // Sits between the walk and the certificate check: given paths must be known first, and a
        // credential may supply the missing half of the pair.
        take_credentials(s);
        // True when exactly one of the two is set. If only the tls-cert credential was found, the
        // message says where that path came from, since the operator never typed the option.
        if (s.tls_cert.empty() != s.tls_key.empty()) {
            std::string why = "--tls-cert and --tls-key go together";
            for (const std::string& name : s.from_credentials)
                if (name.rfind("tls-", 0) == 0) why += " (--" + name + " is the credential of that name)";
            throw usage_error(why, usage_line_of("tls-cert"));
        }
        // positive_number() alone would let through up to 1e12. When the option is not given, 0
        // stays and passes.
        if (s.workers > 1024) throw usage_error("--workers must be at most 1024", usage_line_of("workers"));
        return s;
    });
}

outcome<report_settings> parse_report_arguments(const std::vector<std::string>& arguments) {
    return parsed<report_settings>([&] {
        report_settings s;
        for (const setting& given : settings_of(arguments, {})) {
            const std::string& name = given.name;
            const std::string& value = given.value;
            if (name == "db")
                s.db = value;
            else if (name == "since" || name == "until") {
                // Dates stay text once is_day() accepts them.
                if (!is_day(value))
                    throw wrong_value(given, "needs a date YYYY-MM-DD, not \"" + value + "\"");
                (name == "since" ? s.filters.since : s.filters.until) = value;
            } else if (name == "product")
                s.filters.product = value;
            else if (name == "version")
                s.filters.version = value;
            else if (name == "by") {
                if (!is_period_unit(value))
                    throw wrong_value(given, "is day, week or month, not \"" + value + "\"");
                s.filters.by = value;
            } else if (name == "format") {
                if (value != "text" && value != "json" && value != "csv")
                    throw wrong_value(given, "is text, json or csv, not \"" + value + "\"");
                s.format = value;
            } else
                throw unknown_setting(given, "report ");
        }
        // Checked after the walk because --db may come from the config file, at any position.
        if (s.db.empty()) throw usage_error("report needs --db", usage_line_of("db"));
        return s;
    });
}

outcome<copy_settings> parse_copy_arguments(const std::vector<std::string>& arguments) {
    return parsed<copy_settings>([&] {
        copy_settings s;
        for (const setting& given : settings_of(arguments, {"merge"})) {
            const std::string& name = given.name;
            const std::string& value = given.value;
            if (name == "from")
                s.from = value;
            else if (name == "to")
                s.to = value;
            else if (name == "templates")
                s.templates = value;
            else if (name == "merge")
                s.merge = flag_value(given);
            else
                throw unknown_setting(given, "copy ");
        }
        // The hint is written out because the usage text shows --from and --to only in the
        // synopsis, where usage_line_of() finds no line for them.
        if (s.from.empty() || s.to.empty())
            throw usage_error("copy needs --from and --to",
                              "userstat-collector copy --from FILE|URI --to FILE|URI");
        return s;
    });
}

outcome<prune_settings> parse_prune_arguments(const std::vector<std::string>& arguments) {
    return parsed<prune_settings>([&] {
        prune_settings s;
        for (const setting& given : settings_of(arguments, {})) {
            const std::string& name = given.name;
            const std::string& value = given.value;
            if (name == "db")
                s.db = value;
            else if (name == "before") {
                if (!is_day(value))
                    throw wrong_value(given, "needs a date YYYY-MM-DD, not \"" + value + "\"");
                s.before = value;
            } else if (name == "keep-days")
                s.keep_days = day_count(given);
            else
                throw unknown_setting(given, "prune ");
        }
        const char prune_usage[] = "userstat-collector prune --db FILE|URI --before DAY|--keep-days N";
        if (s.db.empty()) throw usage_error("prune needs --db", prune_usage);
        // Refuses both cases at once: with neither option both sides are true, with both options
        // both are false. --keep-days 30 alone gives true and false, which differ, so it passes.
        if (s.before.empty() == (s.keep_days == 0))
            throw usage_error("prune needs one of --before and --keep-days", prune_usage);
        return s;
    });
}

}  // namespace userstat_collector
