// Running the real userstat-host with the real libuserstat.so for the
// integration tests: each run happens in a private network namespace with only
// loopback up, so that neither the plug-in's name lookups nor the tools can
// reach any other host.
#pragma once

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
    std::vector<std::string> args;                                 // after the program name
    std::vector<std::pair<std::string, std::string>> environment;  // set (or replaced) in the child
    std::string folder;  // the child's current folder; empty: unchanged
};

struct host_result {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

host_result run_host(const host_call& call);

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

// Copies the test templates into FOLDER/kova_user_stat.
void put_templates(const std::string& folder);
std::string templates_fixture();

// PATH with FOLDER first.
std::string path_with(const std::string& folder);
