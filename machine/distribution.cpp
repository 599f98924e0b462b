// Interim: the distribution details are not built yet.
#include "machine/distribution.h"

char* GetPlatformDetais() { return nullptr; }
