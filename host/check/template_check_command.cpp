// Running the template checker from the command line: the folder, the
// installer variables of the typical installation, the output form.
#include "host/check/template_check_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/check/example_vars.h"
#include "host/check/template_check.h"
#include "host/check/template_check_report.h"
#include "host/run/file_text.h"
#include "host/run/installer_variables.h"

namespace userstat_host {
namespace {

constexpr int exit_could_not_run = 2;

int refuse(const std::string& why) {
    std::fprintf(stderr, "userstat-host: %s\n", why.c_str());
    return exit_could_not_run;
}

std::string system_reason() { return std::strerror(errno); }

template_file read_template(const std::string& path) { return {path, read_regular_file(path)}; }

// The variables of the typical installation: the vars files given, else
// the built-in example, then the command line's edits in order.
outcome<variable_map> read_variables(const host_options& options) {
    variable_assignments example;
    if (options.vars_files.empty()) {
        outcome<variable_assignments> built_in = parse_vars_file(example_vars_text, example_vars_name);
        if (!built_in) return failure{built_in.error};
        example = std::move(*built_in.value);
    }
    return installer_variables(options.vars_files, options.edits, example);
}

}  // namespace

int run_template_check(const host_options& options) {
    std::string folder = *options.check_templates;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return refuse("cannot read the templates folder " + folder + ": " + system_reason());
    if (!S_ISDIR(info.st_mode)) return refuse("the templates folder " + folder + " is not a folder");
    if (access(folder.c_str(), X_OK) != 0)
        return refuse("cannot read the templates folder " + folder + ": " + system_reason());

    const outcome<variable_map> variables = read_variables(options);
    if (!variables) return refuse(variables.error);

    const std::string prefix = folder == "/" ? folder : folder + "/";
    std::vector<finding> findings =
        check_templates(read_template(prefix + "message_template.json"),
                        read_template(prefix + "payload_template.json"), *variables.value);
    if (options.strict) make_warnings_errors(findings);
    // A build log needs the findings only; the walk through every conversion
    // and the sample document is for the one who asks.
    if (!options.explain)
        findings.erase(std::remove_if(findings.begin(), findings.end(),
                                      [](const finding& found) { return found.level == severity::info; }),
                       findings.end());
    const std::string out =
        options.format == "json" ? findings_as_json(findings) : findings_as_text(findings);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return exit_status_of(findings);
}

}  // namespace userstat_host
