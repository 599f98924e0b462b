// The copy command: every document of one store into another, the counts
// worked out again with the destination's layout.
#include <iostream>

#include "collector/commands/commands.h"
#include "collector/copy_store.h"
#include "collector/options.h"

namespace userstat_collector {

outcome<int> copy_command(const std::vector<std::string>& arguments) {
    outcome<copy_settings> parsed = parse_copy_arguments(arguments);
    if (!parsed) return refuse_usage(parsed.error);
    const copy_settings& settings = *parsed.value;
    outcome<layout> where = layout_of(settings.templates);
    if (!where) return failure{where.error};
    store_outcome<std::size_t> copied = copy_store(settings.from, settings.to, *where.value, settings.merge);
    if (!copied) return failure{copied.error};
    std::cout << "copied " << *copied.value << " documents\n";
    return 0;
}

}  // namespace userstat_collector
