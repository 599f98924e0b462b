// The publisher's products already installed on the machine: the "UpdateID"
// values recorded in the system-wide and the user's product database folders,
// collected by one shell pipeline run through the host.
#include "machine/products.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/error_line.h"
#include "base/shell_quote.h"
#include "userstat/host.h"

namespace {

const char* const system_root = "/opt";
const char* const database_folder = "zarvo/kmx/db";
const std::string no_products;

std::string database_path(const std::string& root) { return root + "/" + database_folder; }

// The most of one database file that is read, and the most of the list that
// is kept: a file without line feeds, sparse and gigabytes long, would
// otherwise have grep hold it whole.
const char* const file_read_cap = "16777216";  // 16 MiB
const char* const output_cap = "1048576";      // 1 MiB

// Each regular file of the folders is read up to its cap and grep keeps its
// lines that hold "UpdateID"; a file at a time, so that a last line without a
// line feed never joins the next file's first. cut keeps the value after the
// first "=" and, with -s, drops a line without one (a comment that names the
// key); uniq drops a value equal to the one before it; the list is cut at its
// cap, and tr ends every value with ";". Each folder is one quoted word with
// its glob outside the quotes, so the shell expands the entries but never the
// path; "--" keeps a path that starts with "-" (a relative HOME) from being
// read as an option. Only regular files are read: a named pipe or a device
// would hold the installation waiting, and a folder is no database. "-a"
// reads every file as text: without it a file with a zero byte, or a
// matching line that is not valid in a UTF-8 locale, gives "binary file
// matches" in place of its values. The tools' complaints go nowhere: they
// would reach the installer's terminal.
std::string product_pipeline(const std::vector<std::string>& folders) {
    std::string command = "{ for f in";
    for (const std::string& folder : folders) command += " " + shell_quote(folder) + "/*";
    command += std::string("; do if [ -f \"$f\" ]; then head -c ") + file_read_cap +
               " -- \"$f\" | grep -a -- \"UpdateID\"; fi; done | cut -s -d \"=\" -f2 | uniq | head -c " +
               output_cap + " | tr '\n' ';'; } 2>/dev/null";
    return command;
}

// How long the whole search may take. The "-f" test cannot keep a file from
// becoming a FIFO before head opens it, and head would then wait for a
// writer, and the installation with it. timeout without --foreground runs the
// pipeline in a process group of its own and ends all of it, the waiting
// stage too (with --foreground a stage that waits outlives it and holds the
// output open); -k: a stage that ignores the TERM gets a KILL.
const char* const search_seconds = "10";
const char* const timeout_status = "124";
const char* const killed_status = "137";

// The pipeline, bounded in time. When it does not end well the command
// prints a line feed, which the list never holds (tr turns each into ";"),
// and the status after it.
std::string product_command(const std::vector<std::string>& folders) {
    return std::string("timeout -k 2 ") + search_seconds + " sh -c " +
           shell_quote(product_pipeline(folders)) + " 2>/dev/null; s=$?; [ $s -eq 0 ] || printf '\\n%d' $s";
}

// The list in the command's OUTPUT, or no products, with the reason logged,
// when the search did not end well.
std::string product_list(const std::string& output) {
    const auto status_at = output.rfind('\n');
    if (status_at == std::string::npos) return output;
    const std::string status = output.substr(status_at + 1);
    if (status == timeout_status || status == killed_status)
        print_log(
            "GetInstalledZarvoProducts: the product search did not end within %s s, no products are listed",
            search_seconds);
    else
        print_log(
            "GetInstalledZarvoProducts: the product search ended with status %s, no products are listed",
            status.c_str());
    return no_products;
}

}  // namespace

std::string GetInstalledZarvoProducts() {
    const std::string system_folder = database_path(system_root);

    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        report_error("GetInstalledZarvoProducts: HOME variable is not defined");
        return no_products;
    }

    std::vector<std::string> folders;
    if (file_exists(system_folder, false)) folders.push_back(system_folder);
    const std::string user_folder = database_path(home);
    if (file_exists(user_folder, false)) folders.push_back(user_folder);
    if (folders.empty()) return no_products;

    const std::string command = product_command(folders);
    print_log("GetInstalledZarvoProducts: Get installed product cmd: %s\n", command.c_str());
    const std::string products = product_list(get_command_output(command, true));
    print_log("GetInstalledZarvoProducts: Get installed product result: %s", products.c_str());
    return products;
}
