// The collector's name for the one error shape that it shares with the host.
#pragma once

#include "outcome/outcome.h"

namespace userstat_collector {
using userstat_outcome::failure;
using userstat_outcome::outcome;
}  // namespace userstat_collector
