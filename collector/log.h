// The collector's log: one line per event, with the time (UTC) and the level
// in front, whole lines even from many threads; on standard error, or in a
// file that SIGHUP reopens after it was rotated.
#pragma once

#include <string>

namespace userstat_collector {

enum class log_level { info, warning, error };

void log_line(log_level level, const std::string& text);

// From now on the lines go to `path`, appended, the file made 0640 (or
// tighter, by the umask) when it is not there. Empty, or why the file
// cannot be opened (the lines then stay where they went).
std::string log_to_file(const std::string& path);
// Opens the log file's path anew, so that lines go to the new file after
// the old one was renamed; empty, or why it failed (the lines then keep
// going to the old file).
std::string reopen_log_file();
// The file given to log_to_file, or empty: lines go to standard error.
std::string log_file_path();

// Which requests get a line of their own: the level of --log-requests.
enum class request_lines { all, errors, none };

// Whether a request answered `status` gets its line; "errors" are the
// answers from 400 up, which name a fault of the client or of the server.
inline bool request_line_wanted(request_lines which, int status) {
    return which == request_lines::all || (which == request_lines::errors && status >= 400);
}

}  // namespace userstat_collector
