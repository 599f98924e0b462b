// Parsing and documenting the command line of userstat-host.
#include "host/options.h"

#include "host/received_report.h"
#include "host/vars_file.h"

namespace userstat_host {
namespace {

enum class option_id {
    help,
    version,
    plugin,
    vars,
    set,
    unset,
    templates,
    arch,
    log,
    serve,
    port,
    tls_cert,
    tls_key,
    calls,
    check_templates,
    strict,
    explain,
    format,
    timing
};

struct option_row {
    const char* name;
    option_id id;
    bool takes_value;
};

constexpr option_row option_table[] = {
    {"--help", option_id::help, false},
    {"--version", option_id::version, false},
    {"--plugin", option_id::plugin, true},
    {"--vars", option_id::vars, true},
    {"--set", option_id::set, true},
    {"--unset", option_id::unset, true},
    {"--templates", option_id::templates, true},
    {"--arch", option_id::arch, true},
    {"--log", option_id::log, true},
    {"--serve", option_id::serve, false},
    {"--port", option_id::port, true},
    {"--tls-cert", option_id::tls_cert, true},
    {"--tls-key", option_id::tls_key, true},
    {"--calls", option_id::calls, true},
    {"--check-templates", option_id::check_templates, true},
    {"--strict", option_id::strict, false},
    {"--explain", option_id::explain, false},
    {"--format", option_id::format, true},
    {"--timing", option_id::timing, false},
};

const option_row* find_option(const std::string& name) {
    for (const option_row& row : option_table)
        if (name == row.name) return &row;
    return nullptr;
}

// Empty when the text is a port number 0..65535 written in decimal digits.
std::string read_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return "--port needs a number from 0 to 65535, not '" + text + "'";
    long value = std::stol(text);
    if (value > 65535) return "--port needs a number from 0 to 65535, not '" + text + "'";
    port = static_cast<int>(value);
    return "";
}

constexpr int most_calls = 1000;

// Empty when the text is a call count 1..most_calls written in decimal digits.
std::string read_calls(const std::string& text, int& calls) {
    const std::string why =
        "--calls needs a number from 1 to " + std::to_string(most_calls) + ", not '" + text + "'";
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
        return why;
    int value = std::stoi(text);
    if (value < 1 || value > most_calls) return why;
    calls = value;
    return "";
}

// Stores a single-valued option; refuses a second one, which is almost
// always a mistake in a script.
std::string set_once(std::optional<std::string>& slot, const char* name, const std::string& value,
                     bool may_be_empty) {
    if (slot) return std::string(name) + " given twice";
    if (value.empty() && !may_be_empty) return std::string(name) + " needs a non-empty value";
    slot = value;
    return "";
}

std::string apply_option(const option_row& row, const std::string& value, host_options& o, bool& port_given,
                         bool& calls_given) {
    switch (row.id) {
        case option_id::help:
            o.help = true;
            return "";
        case option_id::version:
            o.version = true;
            return "";
        case option_id::plugin:
            return set_once(o.plugin, row.name, value, false);
        case option_id::vars:
            if (value.empty()) return "--vars needs a file name";
            o.vars_files.push_back(value);
            return "";
        case option_id::set: {
            size_t eq = value.find('=');
            variable_edit edit{false, value.substr(0, eq),
                               eq == std::string::npos ? "" : value.substr(eq + 1)};
            if (!is_variable_name(edit.name)) return "--set needs NAME=VALUE or NAME, not '" + value + "'";
            o.edits.push_back(edit);
            return "";
        }
        case option_id::unset:
            if (!is_variable_name(value)) return "--unset needs a variable name, not '" + value + "'";
            o.edits.push_back({true, value, ""});
            return "";
        case option_id::templates:
            return set_once(o.templates, row.name, value, false);
        case option_id::arch:
            return set_once(o.arch, row.name, value, true);
        case option_id::log:
            return set_once(o.log_file, row.name, value, false);
        case option_id::serve:
            if (o.serve) return "--serve given twice";
            o.serve = true;
            return "";
        case option_id::port:
            if (port_given) return "--port given twice";
            port_given = true;
            return read_port(value, o.port);
        case option_id::tls_cert:
            return set_once(o.tls_cert, row.name, value, false);
        case option_id::tls_key:
            return set_once(o.tls_key, row.name, value, false);
        case option_id::calls:
            if (calls_given) return "--calls given twice";
            calls_given = true;
            return read_calls(value, o.calls);
        case option_id::check_templates:
            return set_once(o.check_templates, row.name, value, false);
        case option_id::strict:
            if (o.strict) return "--strict given twice";
            o.strict = true;
            return "";
        case option_id::explain:
            if (o.explain) return "--explain given twice";
            o.explain = true;
            return "";
        case option_id::format:
            if (value != "text" && value != "json") return "--format needs text or json, not '" + value + "'";
            return set_once(o.format, row.name, value, false);
        case option_id::timing:
            if (o.timing) return "--timing given twice";
            o.timing = true;
            return "";
    }
    return "unhandled option";
}

}  // namespace

command_line_result parse_command_line(const std::vector<std::string>& args) {
    command_line_result result;
    host_options& o = result.options;
    bool port_given = false;
    bool calls_given = false;
    auto fail = [](const std::string& why) {
        command_line_result refused;
        refused.error = why;
        return refused;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        const option_row* row = arg.rfind("--", 0) == 0 ? find_option(name) : nullptr;
        if (!row) {
            if (arg.rfind("-", 0) == 0) return fail("unknown option '" + name + "'");
            return fail("unexpected argument '" + arg + "' (this program takes options only)");
        }
        std::string value;
        if (eq != std::string::npos) {
            if (!row->takes_value) return fail(std::string(row->name) + " takes no value");
            value = arg.substr(eq + 1);
        } else if (row->takes_value) {
            if (i + 1 == args.size()) return fail(std::string(row->name) + " needs a value");
            value = args[++i];
        }
        std::string why = apply_option(*row, value, o, port_given, calls_given);
        if (!why.empty()) return fail(why);
    }
    if (o.help || o.version) return result;
    if ((o.strict || o.explain || o.format) && !o.check_templates)
        return fail("--strict, --explain and --format need --check-templates");
    if (o.check_templates &&
        (o.plugin || o.templates || o.arch || o.log_file || o.serve || calls_given || o.timing))
        return fail(
            "--check-templates loads and runs nothing: it takes only --vars, --set, --unset, --strict, "
            "--explain and --format");
    if (port_given && !o.serve) return fail("--port needs --serve");
    if ((o.tls_cert || o.tls_key) && !o.serve) return fail("--tls-cert and --tls-key need --serve");
    if (o.tls_cert.has_value() != o.tls_key.has_value()) return fail("--tls-cert and --tls-key go together");
    return result;
}

static_assert(deepest_json_nesting == 256, "the help text names the nesting limit of the JSON check");

std::string version_text() { return "userstat-host " USERSTAT_VERSION "\n"; }

std::string help_text() {
    return R"(Usage: userstat-host [OPTION]...
Loads the statistics plug-in as the installer does, provides the installer's
services to it, calls send_user_stat once (or --calls N times) and exits with
its outcome.

  userstat-host [--plugin FILE] [--vars FILE]... [--set NAME[=VALUE]]...
                [--unset NAME]... [--templates DIR] [--arch NAME] [--log FILE]
                [--serve [--port N] [--tls-cert FILE --tls-key FILE]]
                [--calls N] [--timing]
  userstat-host --check-templates DIR [--strict] [--explain]
                [--format text|json] [--vars FILE]... [--set NAME[=VALUE]]...
                [--unset NAME]...
  userstat-host --help
  userstat-host --version

Options (those with a value also take the form --option=VALUE):
  --plugin FILE     the plug-in to load (dlopen with RTLD_NOW); default:
                    libuserstat.so in the folder of this program (a build
                    folder), else, from that folder, the installed plug-in
                    )" USERSTAT_INSTALLED_PLUGIN R"(.
                    A FILE without a slash is taken in the current folder.
  --vars FILE       read installer variables from FILE (format below); may be
                    given more than once, files are read in order. FILE must
                    be a regular file: a folder, a named pipe or a device is
                    refused with the reason.
  --set NAME=VALUE  set a variable to VALUE, taken verbatim (no escapes).
  --set NAME        set a flag variable: it exists, its text is empty.
  --unset NAME      remove a variable.
                    --set and --unset apply in command-line order, after all
                    vars files, so they override the files.
  --templates DIR   make a fresh temporary folder (under $TMPDIR, else /tmp)
                    with a kova_user_stat folder holding copies of
                    DIR/message_template.json and DIR/payload_template.json,
                    and point TEMP_FOLDER at it, unless the variables already
                    set TEMP_FOLDER (then nothing is made). The folder is kept
                    after the run for a look at stat_data.json and transfer.log;
                    the closing line names those of them that the call wrote.
  --arch NAME       get_arch answers NAME (may be empty) instead of the
                    machine name that uname reports.
  --log FILE        write the installer log to FILE (made anew) instead of
                    standard error. The tools the plug-in starts do not
                    inherit it (it is opened close-on-exec).
  --serve           run a receiver on 127.0.0.1 during the call. It answers a
                    POST with 200 and any other method with 405, and records
                    every request with its body as sent, whatever its content
                    type (form-encoded, as curl and wget post, multipart and
                    chunked included), with no size limit of its own.
                    INSTALL_STATISTICS_SERVER_ADDRESS is set to its URL
                    (http://127.0.0.1:PORT/statistics) unless the variables
                    set it (unset it with --unset to use the receiver).
                    127.0.0.1 is added to no_proxy and NO_PROXY for the call
                    (after a comma when they hold a list; "*" stays as it
                    is; an unset one starts from the other's list), so that
                    a proxy setting cannot divert the post.
                    After the call each request's method, path, content type
                    and body are printed on standard output, and the body is
                    checked as JSON: pretty-printed when valid, else the byte
                    offset, line and column of the first fault (a number too
                    large for a double is one). An array or object nested
                    deeper than 256 levels is not checked; its place is given.
  --port N          the receiver's port; default: a free one.
  --tls-cert FILE   serve HTTPS with this PEM certificate (and its chain)
  --tls-key FILE    and this PEM private key; the URL becomes https://...
  --calls N         call send_user_stat N times (1 to 1000; default 1), one
                    call after the other in this one process, with the same
                    session, variables, temporary folder, log and receiver.
                    Each call is announced and its result printed on
                    standard output; a later call overwrites the document
                    file of the one before.
  --timing          after each call, print on standard output where its
                    time went, in milliseconds, one row per piece of work in
                    the order it ended: each tool run (curl or wget, named
                    from the command text) with its outcome, each
                    get_command_output (the product pipeline) with its exit
                    and output size, each name lookup (gethostbyname,
                    gethostbyname_r) with its answer, each get_file and
                    write_file with its path and result; then the installer
                    log records and the other services, each summed; the
                    rest, which is the plug-in's own work (its reading of
                    /proc/cpuinfo included); and the total, from call to
                    return. system and the name lookups are measured by
                    definitions in this program that pass every call on to
                    the C library unchanged, results and errno included,
                    with or without --timing.
  --check-templates DIR
                    check DIR/message_template.json and
                    DIR/payload_template.json instead of calling the plug-in
                    (nothing is loaded, started or sent), with the plug-in's
                    own parser and fill: what the fill refuses; values
                    dropped, misplaced, cut or moved to a neighbour's member
                    (compared with the shipped layout); a byte-order mark;
                    the document of a typical installation (the vars given,
                    else the built-in examples/gui-success.vars, with sample
                    machine facts) and of hostile values, each read as JSON.
                    Prints the findings (FILE:LINE:COLUMN, columns in bytes
                    from 1) and a one-line summary. Exit status: 0 no
                    errors, 1 errors, 2 it could not run.
  --strict          with --check-templates: warnings count as errors.
  --explain         with --check-templates: also every conversion with the
                    member of the posted document it fills and the value it
                    takes, and the document of a typical installation, as
                    it is posted, byte for byte.
  --format FORM     with --check-templates: text (the default) or json (one
                    array of findings with file, line, column, severity,
                    code and message).
  --help            print this text and exit.
  --version         print the program's name and release, and exit.

Exit status: 0 when send_user_stat returned 0 (with --calls: every call
returned 0), 1 when it returned anything else (-1: not sent; with --calls:
any call did), 2 when nothing was run: a bad command line, a vars file that
is missing, unreadable or not a regular file, or a line of it that cannot be
read, a plug-in that cannot be loaded or has no send_user_stat, a templates
folder that cannot be made, a receiver that cannot start.

Vars file: one entry per line; leading blanks and tabs are ignored.
  # text            a comment (only as a whole line: '#' in a value is kept)
  (blank line)      ignored
  NAME=VALUE        NAME gets VALUE: everything after the first '=', blanks
                    and quotes included, nothing trimmed
  NAME              a flag variable: it exists, its text is empty
NAME is a letter or '_' followed by letters, digits and '_'; no blank may
stand between NAME and '='. In VALUE: \n line feed, \t tab, \r carriage
return, \\ backslash, \xHH the byte HH (not 00); any other backslash is an
error. A CR right before the line feed is dropped (files saved with CRLF).
A later entry for the same NAME wins. An unreadable line stops the program
with FILE:LINE and the reason.

Installer log: one record per print_log or error call, the formatted text
behind "info: " (print_log) or "error: " (error). A text that holds line
feeds continues on further lines that each begin with "| "; one line feed at
the end of the text only ends the record, and a text without one still ends
its line. The log is flushed after every record.

Host services as this program provides them:
  env_get_string    the variable's text; the empty text when it is unset.
  env_exists        true when the variable is set, also with the empty text.
  expand_operand    with flag true: ${NAME} becomes the variable's text (the
                    empty text when unset), $$ becomes $, and any other $ is
                    kept; inserted texts are not expanded again. With flag
                    false: the text unchanged.
  get_file          the whole file as a new zero-terminated buffer from
                    malloc (the caller frees it); the integer argument is
                    ignored. Null for a missing or unreadable file and for
                    anything but a regular file (a folder, a named pipe, a
                    device).
                    When the size pointer is given it receives the byte count,
                    or -1 on failure.
  write_file        creates or truncates the file and writes size bytes of
                    text; size 0 writes the whole zero-terminated text.
                    Returns 0, or -1 when the file cannot be written. Folders
                    are not made.
  file_exists       flag false: 1 when the path exists (any kind, following
                    symbolic links), else 0. Flag true: 1 only for a regular
                    file.
  print_log, error  printf-style; one log record each (see above); return.
  inttostr          the decimal text of the number.
  strtoint          skips leading blanks (space, tab, LF, VT, FF, CR), takes
                    one optional + or -, then decimal digits up to the first
                    non-digit; no digits gives 0; a value out of range gives
                    the largest or smallest long long.
  get_command_output
                    runs the command with /bin/sh -c; standard output is
                    captured and returned, standard error goes to this
                    program's standard error, standard input is inherited.
                    Flag true: the output exactly as written; flag false:
                    without its trailing line feeds.
  get_arch          the --arch NAME, else the machine field of uname (such as
                    x86_64 or i686).
  replaceAllSubstrings
                    every occurrence of what, from left to right and not
                    overlapping, replaced by with; the replacement is not
                    searched again. An empty what leaves the text unchanged.

A service called with a session handle other than the one passed to
send_user_stat still answers, and a warning goes to standard error.
)";
}

}  // namespace userstat_host
