// A file that hands an address with a password to a tool: readable by its
// owner alone, and gone as soon as the tool has run.
#pragma once

#include <string>

class address_file {
  public:
    // Writes TEXT to PATH as a new file of mode 0600; whatever stood at PATH
    // before (an earlier run's file, a planted link) is removed first.
    address_file(std::string path, const std::string& text);
    // Removes the file, if this made it.
    ~address_file();
    address_file(const address_file&) = delete;
    address_file& operator=(const address_file&) = delete;

    // Whether the file holds the whole text.
    bool written() const { return written_; }
    // Why it does not; empty when it does.
    const std::string& failure() const { return failure_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    bool created_ = false;
    bool written_ = false;
    std::string failure_;
};

// TEXT as one quoted value of a curl configuration file: within the double
// quotes, curl reads a backslash as the start of an escape.
std::string curl_config_quote(const std::string& text);
