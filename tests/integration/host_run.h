// Running the real userstat-host with the real libuserstat.so for the
// integration tests: each run happens in a private network namespace with only
// loopback up, so that neither the plug-in's name lookups nor the tools can
// reach any other host.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end.
class scratch_folder {
  public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct host_call {
    std::string program;                                           // empty: userstat-host
    std::vector<std::string> args;                                 // after the program name
    std::vector<std::pair<std::string, std::string>> environment;  // set (or replaced) in the child
    std::string folder;  // the child's current folder; empty: unchanged
};

struct host_result {
    int status = -1;     // exit status; -1 when it did not exit normally
    int end_signal = 0;  // the signal that ended it; 0 when it exited
    std::string out;     // standard output
    std::string err;     // standard error
};

host_result run_host(const host_call& call);

// What a run may add around the host.
struct run_options {
    // A program and its arguments that the host runs under (valgrind, say);
    // the host program and its arguments follow them.
    std::vector<std::string> under;
    // The child gets a private mount namespace (with / private), so that
    // prepare can mount over real paths without the machine seeing it.
    bool private_mounts = false;
    // Runs in the child inside its namespaces, right before the host starts;
    // a throw ends the child with status 126 and the reason on its standard
    // error.
    std::function<void()> prepare;
    // Seconds after which the run, with every process it started, is
    // killed; 0: no limit.
    double time_limit_seconds = 0;
    // Runs in the test once the host has started, with the process group
    // that the host and everything it starts belong to (the host's own
    // group, as an installer run from a terminal has); the wait for the
    // host's end begins when it returns. May be empty.
    std::function<void(int group)> while_running;
};

struct timed_host_result : host_result {
    bool timed_out = false;  // killed at the time limit
    double seconds = 0;      // wall time from start to end
};

timed_host_result run_host_with(const host_call& call, const run_options& options);

// For prepare, in a child with private mounts: the file or folder (with
// everything in it) becomes read-only. Root could write anywhere else, so
// this is a real refusal.
void bind_read_only(const std::string& path);

// For prepare, in a child with private mounts: the system's store of trusted
// certificates holds CERT alone. wget, which reads no configuration file,
// trusts only that store.
void trust_only(const std::string& cert);

// The arguments every run gives: the plug-in under test and the log file.
std::vector<std::string> plugin_and_log(const std::string& log_file);

struct log_record {
    bool is_error;
    std::string text;
};

// The installer log as the host writes it: a record per "info: " or
// "error: " line, continued by lines that begin with "| ".
std::vector<log_record> read_log(const std::string& file);

// The sender's own records ("send_user_stat: ..."), error ones prefixed
// with "error: ".
std::vector<std::string> sender_lines(const std::vector<log_record>& log);

// The first line of each sender record between start and finish, without
// the payload line.
std::vector<std::string> sender_steps(const std::vector<log_record>& log);

// The same after the "backend URL" line: what became of the document.
std::vector<std::string> outcome_steps(const std::vector<log_record>& log);

struct received {
    std::string method, path, content_type, body, json_verdict;
};

// The receiver's report from the host's standard output.
std::vector<received> received_requests(const std::string& out);

// The folder named by "userstat-host: temporary folder ..."; empty when none.
std::string temporary_folder(const std::string& out);
// The URL named by "userstat-host: receiver listening on ..."; empty when none.
std::string receiver_url(const std::string& out);

std::string read_file(const std::string& path);
void write_file_text(const std::string& path, const std::string& text);
bool exists(const std::string& path);

// A self-signed certificate for the common name NAME and the subject
// alternative name ALT ("IP:127.0.0.1", "DNS:stats.example.org"): KEY and
// CERT are written, in PEM.
void make_test_certificate(const std::string& name, const std::string& alt, const std::string& key,
                           const std::string& cert);

// Copies the test templates into FOLDER/kova_user_stat.
void put_templates(const std::string& folder);
std::string templates_fixture();

// PATH with FOLDER first.
std::string path_with(const std::string& folder);

// Inline, so that the tests' own tables of cases, initialised before main,
// always find them made.

// A loopback address where nothing listens.
inline const std::string closed_address = "http://127.0.0.1:9/statistics";

// The sender's records for each outcome of a tool.
inline const std::string curl_failure =
    "send_user_stat: Failed to send statistics data by curl.";  // first line
inline const std::string wget_failure =
    "send_user_stat: Failed to send statistics data by wget.";  // first line
inline const std::string sent = "send_user_stat: Statistics data was sent successfully";

// The sender's line for a tool that exited with a status other than 0.
inline std::string exited(const std::string& tool, int status) {
    return "send_user_stat: " + tool + " exited with status " + std::to_string(status);
}

// What curl -d @file posts of a file's text: every CR and LF byte dropped.
std::string as_curl_posts(const std::string& text);

// One run of the host as an installer would make it, in a scratch folder
// that is also the host's current folder (so a smuggled "touch smuggled"
// would leave its marker there). TEMP_FOLDER is a folder holding the test
// templates; HOME is a folder without a product database; TMPDIR is the
// scratch folder. Change any of it before run().
struct installer_run {
    scratch_folder scratch;
    std::string plugin;                                            // --plugin; the plug-in under test
    std::string temp;                                              // TEMP_FOLDER; empty: left unset
    std::map<std::string, std::string> variables;                  // each given as --set NAME=VALUE
    std::vector<std::string> args;                                 // further host options
    std::vector<std::pair<std::string, std::string>> environment;  // after the defaults above
    run_options options;
    timed_host_result result;

    installer_run();
    void run();
    std::string log_file() const { return scratch / "install.log"; }
    std::vector<log_record> log() const { return read_log(log_file()); }
    // Whether a log record has exactly this text (error records too).
    bool logged(const std::string& text) const;
    std::string document() const;  // TEMP_FOLDER/stat_data.json
    bool smuggled() const;         // the marker of a smuggled command
};

// What the failure record of TOOL quotes of the transfer log; "(no failure
// line)" when the log has no record for TOOL.
std::string failure_output(const std::vector<log_record>& log, const std::string& tool);

// The document as the sender logged it after "send_user_stat: payload = ",
// for each call in call order. A line feed that ends the document is not in
// it: the log takes that one as the end of its record.
std::vector<std::string> logged_payloads(const std::vector<log_record>& log);

// The command lines of the processes on the machine that hold TEXT, each as
// "PID: ARGUMENTS" with the arguments' zero bytes kept.
std::vector<std::string> command_lines_holding(const std::string& text);

// The full path of PROGRAM on PATH; empty when there is none.
std::string find_program(const std::string& program);
