// Interim: the interface scan is not built yet and reports a failed scan.
#include "machine/interfaces.h"

std::vector<std::string> getMACaddresses() { return {}; }
