/*
 * Turns the fields of an installer_run into one host_call and reads back what the run left in its
 * scratch folder. The constructor lays out the templates, a test then changes fields, and run()
 * merges them into arguments and environment and stores the result. The accessors read the disk or
 * that result on every call, so they belong after run().
 */
#include "tests/integration/harness/installer_run.h"

#include <filesystem>

#include "tests/integration/harness/host_output.h"
#include "tests/servers/http_servers.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

std::vector<std::string> plugin_and_log(const std::string& log_file) {
    return {"--plugin", USERSTAT_PLUGIN_LIBRARY, "--log", log_file};
}

std::string templates_fixture() { return std::string(INTEGRATION_FIXTURES) + "/templates"; }

void put_templates(const std::string& folder) {
    fs::create_directories(folder + "/kova_user_stat");
    for (const char* name : {"message_template.json", "payload_template.json"})
        fs::copy_file(templates_fixture() + "/" + name, folder + "/kova_user_stat/" + name,
                      fs::copy_options::overwrite_existing);
}

installer_run::installer_run(bool lay_out_temp) : plugin(USERSTAT_PLUGIN_LIBRARY) {
    if (!lay_out_temp) return;
    temp = scratch / "temp";
    put_templates(temp);
}

void installer_run::run() {
    host_call call;
    call.program = program;
    std::map<std::string, std::string> all = variables;
    // The merge works on a copy, so variables stays as the test set it. A TEMP_FOLDER the test put
    // there wins over temp.
    if (!temp.empty() && !all.count("TEMP_FOLDER")) all["TEMP_FOLDER"] = temp;
    call.environment = {{"HOME", scratch / "home"}, {"TMPDIR", scratch.path()}};
    if (program.empty()) {
        if (plugin_and_log) call.args = {"--plugin", plugin, "--log", log_file()};
        for (const auto& [name, value] : all)
            call.args.insert(call.args.end(), {"--set", name + "=" + value});
    } else {
        call.environment.insert(call.environment.end(), all.begin(), all.end());
    }
    call.args.insert(call.args.end(), args.begin(), args.end());
    // Defaults come first and the test's entries last: the child sets them in this order, so a
    // later PATH, HOME or TMPDIR replaces an earlier one.
    call.environment.insert(call.environment.end(), environment.begin(), environment.end());
    call.folder = scratch.path();
    result = run_host_with(call, options);
}

bool installer_run::logged(const std::string& text) const {
    for (const log_record& r : log())
        if (r.text == text) return true;
    return false;
}

std::string installer_run::temp_folder() const {
    if (temp.empty()) return temporary_folder(result.out);
    return temp.front() == '/' ? temp : scratch / temp;
}

std::string installer_run::document() const { return read_file(temp_folder() + "/stat_data.json"); }

bool installer_run::smuggled() const { return exists(scratch / "smuggled"); }

std::string serve_silently(installer_run& r) {
    const std::string accepted = r.scratch / "accepted";
    r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = silent_address;
    // Captures the path by value, because prepare runs long after this function has returned.
    r.options.prepare = [accepted] { listen_silently(silent_port, accepted); };
    return accepted;
}
