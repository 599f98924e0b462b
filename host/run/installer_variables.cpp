// Merging the vars files and the command line's edits into one set of
// installer variables.
#include "host/run/installer_variables.h"

#include "host/run/file_text.h"

namespace userstat_host {

outcome<variable_map> installer_variables(const std::vector<std::string>& vars_files,
                                          const std::vector<variable_edit>& edits,
                                          const variable_assignments& first) {
    variable_map variables;
    // Assigning through the map lets a later source replace an earlier one: A=1 here, then A=2 in
    // a vars file, leaves A=2.
    for (const variable_assignment& a : first) variables[a.name] = a.value;
    for (const std::string& file : vars_files) {
        const outcome<std::string> text = read_regular_file(file);
        if (!text) return failure{"cannot read the vars file " + file + ": " + text.error};
        const outcome<variable_assignments> read = parse_vars_file(*text.value, file);
        // Passed on without a prefix, because the parser was given the file's name for its own
        // message.
        if (!read) return failure{read.error};
        for (const variable_assignment& a : *read.value) variables[a.name] = a.value;
    }
    // Order matters: setting A and then unsetting it leaves no A, while the reverse leaves it set.
    // Unsetting a name that is absent does nothing.
    for (const variable_edit& edit : edits) {
        if (edit.unset)
            variables.erase(edit.name);
        else
            variables[edit.name] = edit.value;
    }
    return variables;
}

}  // namespace userstat_host
