// The server address as the sender takes it: which addresses it posts to, and
// the password one may carry, which must never reach a log or a command line.
#pragma once

#include <string>

// Whether the tools may be given the address: http or https, or a bare
// "host/path" or "host:port/path". Any other scheme would let curl read a
// local file or wget fetch over FTP, and a control character could end a
// line of the tools' address files or of the log.
bool is_supported_address(const std::string& address);

// The password of "scheme://user:password@host/...": what follows the first
// ":" after "://", up to the last "@" of the whole address. Empty when there
// is none.
std::string address_password(const std::string& address);

// The address with its password written as "***", for the log.
std::string masked_address(const std::string& address);

// TEXT (a tool's own words, say) with every occurrence of PASSWORD written
// as "***"; unchanged when PASSWORD is empty.
std::string without_password(std::string text, const std::string& password);
