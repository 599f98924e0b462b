// Interim: the CPU description is not built yet.
#include "machine/cpu.h"

std::string get_cpuinfo() { return {}; }
std::string get_cpuinfo_field_value(const std::string&) { return {}; }
