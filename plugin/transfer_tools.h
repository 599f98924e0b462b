// The two tools that post the document, curl and then wget: what each is
// given for the protocol setting, how its command line and its address are
// built, and what its exit statuses mean.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "plugin/address_pipe.h"

// The option curl is given for the installer's protocol setting; none for a
// setting it does not know.
std::string curl_protocol_option(const std::string& setting);
// The protocol name wget is given; a setting it does not know reaches it
// unchanged.
std::string wget_protocol_name(const std::string& setting);

// How a command names the address: on its command line, or, when the
// address carries a password, through an inherited pipe, since every local
// user can read a command line, and a file with a name could be read or
// swapped before the tool opens it.
struct address_source {
    std::string address;
    std::string password;                // empty: the address goes on the command line
    std::unique_ptr<address_pipe> pipe;  // what the tool reads, when there is a password
};

// The address as each tool takes it: curl reads its pipe as a configuration
// file, wget as a list of addresses.
address_source curl_address(const std::string& address);
address_source wget_address(const std::string& address);

// The shell commands that post DOCUMENT, each tool's own words going to
// TRANSFER_LOG; INSECURE when the installer turned the certificate check off.
std::string curl_command(const std::string& protocol_option, const std::string& document,
                         const std::string& transfer_log, bool insecure, const address_source& source);
std::string wget_command(const std::string& protocol_name, const std::string& document,
                         const std::string& transfer_log, bool insecure, const address_source& source);

// TEXT as one quoted value of a curl configuration file: within the double
// quotes, curl reads a backslash as the start of an escape.
std::string curl_config_quote(const std::string& text);

// What a tool's run means for the rest of the call.
struct tool_outcome {
    enum kind_t {
        sent,         // the shell exited normally with status 0
        failed,       // surely not posted: the next tool may try
        unknown,      // the tool may well have posted: no other tool may try
        interrupted,  // the user pressed Ctrl-C (or Ctrl-\): the call ends at once
    } kind;
    int signal = 0;  // the interrupt that ended the shell
};

// Exit statuses of a tool whose meaning is not plain failure.
struct exit_meaning {
    int status;
    tool_outcome::kind_t kind;
};

// A tool as the sender runs it: its name in the log, and its exit statuses
// of meaning.
struct tool {
    const char* name;
    const exit_meaning* exits;
    std::size_t exit_count;
};
extern const tool curl_tool;
extern const tool wget_tool;
