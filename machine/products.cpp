// Interim: the installed product list is not built yet.
#include "machine/products.h"

std::string GetInstalledZarvoProducts() { return {}; }
