// Interim: the machine code is not built yet.
#include "machine/machine_code.h"

std::string Upper(std::string text) { return text; }
unsigned short ChkSum16(std::string) { return 0; }
std::string Base26(unsigned long long, int) { return {}; }
void writeResult(unsigned long long, std::string&) {}
void blitzfield(char*, int, char) {}
