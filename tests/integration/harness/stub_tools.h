// Stand-in curl and wget for the sender's command tests: shell scripts first
// on PATH that record their argument lists exactly and exit with a status the
// test chooses.
#pragma once

#include <string>
#include <vector>

class stub_tools {
  public:
    // Writes FOLDER/bin/<tool> for each tool named.
    explicit stub_tools(const std::string& folder, const std::vector<std::string>& tools = {"curl", "wget"});

    const std::string& bin() const { return bin_; }
    // The exit status of every later call of the tool (0 until set).
    void exit_with(const std::string& tool, int status) const;
    // Every later call of the tool sleeps this long (a decimal number of
    // seconds, as sleep(1) takes it) before it does anything else.
    void sleep_first(const std::string& tool, const std::string& seconds) const;
    // What the tool leaves in the transfer log (curl's --stderr, wget's --output-file=).
    void leave_output(const std::string& tool, const std::string& text) const;
    // Every call's argument list, in call order.
    std::vector<std::vector<std::string>> calls(const std::string& tool) const;
    // Every later call of the tool, once recorded, runs PROGRAM with the same
    // arguments in its place: a recording wrapper around a real tool.
    void forward_to(const std::string& tool, const std::string& program) const;

  private:
    std::string folder_;
    std::string bin_;
};

// The argument lists the sender gives the tools, for a temporary folder and
// a server address.
std::vector<std::string> curl_arguments(const std::string& temp, const std::string& address,
                                        const std::string& protocol_option = "", bool insecure = false);
std::vector<std::string> wget_arguments(const std::string& temp, const std::string& address,
                                        const std::string& protocol_name = "auto", bool insecure = false);
