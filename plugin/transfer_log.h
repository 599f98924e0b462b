// What a failure record quotes of the tools' transfer log. An answer without
// end would otherwise grow the log, and a whole read of it the installer's
// memory and its log, without bound.
#pragma once

#include <string>

// How much of the end of the log is quoted: a tool writes why it failed last.
inline constexpr long transfer_log_quote_limit = 65536;

// The log's last transfer_log_quote_limit bytes, after a line saying that it
// was cut when it was longer, with every occurrence of PASSWORD written as
// "***". Empty when the log cannot be read. With a PASSWORD the file is left
// holding that text, so that the log left in the temporary folder does not
// hold the password either.
std::string quoted_transfer_log(const std::string& path, const std::string& password);
