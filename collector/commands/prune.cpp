// The prune command: documents last received before a day leave the store,
// and what they added leaves the counts with them.
#include "collector/store/prune.h"

#include <ctime>
#include <iostream>

#include "collector/commands/commands.h"
#include "collector/options.h"
#include "collector/store/database.h"

namespace userstat_collector {

outcome<int> prune_command(const std::vector<std::string>& arguments) {
    outcome<prune_settings> parsed = parse_prune_arguments(arguments);
    if (!parsed) return refuse_usage(parsed.error);
    const prune_settings& settings = *parsed.value;
    const std::string before =
        settings.before.empty()
            ? first_day_kept(settings.keep_days, static_cast<std::int64_t>(std::time(nullptr)))
            : settings.before;
    store_outcome<std::unique_ptr<database>> db = open_database(settings.db, store_open::existing);
    if (!db) return failure{db.error};
    store_outcome<prune_result> removed = prune_before(**db.value, before);
    if (!removed) return failure{removed.error};
    std::cout << "removed " << removed.value->documents << " documents (" << removed.value->posts
              << " posts) last received before " << before << '\n';
    return 0;
}

}  // namespace userstat_collector
