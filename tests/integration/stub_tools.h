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
    // What the tool leaves in the transfer log (curl's -o, wget's --output-file=).
    void leave_output(const std::string& tool, const std::string& text) const;
    // Every call's argument list, in call order.
    std::vector<std::vector<std::string>> calls(const std::string& tool) const;

  private:
    std::string folder_;
    std::string bin_;
};
