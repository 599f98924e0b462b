// Columns that a schema step adds to the documents are filled from the
// bodies, which are kept as posted, and the counts that the step's new
// dimensions hold are added for the documents counted already, so that an
// upgraded store reports what one filled afresh reports.
#pragma once

#include "collector/layout/layout.h"
#include "collector/store/database.h"

namespace userstat_collector {

// The action, the integration type and the two lists of name:value items,
// and the mode, action, integration type and item counts. Runs inside the
// upgrade's transaction.
void back_fill_causes(database& db, const layout& where);

}  // namespace userstat_collector
