// The host's name for the one error shape that it shares with the collector.
#pragma once

#include "outcome/outcome.h"

namespace userstat_host {
using userstat_outcome::failure;
using userstat_outcome::outcome;
}  // namespace userstat_host
