// Interim: the network origin is not built yet.
#include "machine/network_origin.h"

std::string GetSource() { return {}; }
