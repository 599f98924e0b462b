// Whether the machine lies inside the publisher's corporate network.
#pragma once

#include <string>

// "internal", "external", or "none" when the host name cannot be read.
// The name is fixed by the binary interface.
std::string GetSource();
