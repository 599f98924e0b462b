// The publisher's products already installed on the machine.
#pragma once

#include <string>

// Each "UpdateID" value followed by ";"; empty when nothing is found.
// The name is fixed by the binary interface.
std::string GetInstalledZarvoProducts();
