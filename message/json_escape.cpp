#include "message/json_escape.h"
std::string StringToJSON(const std::string& text) { return text; }
void CharToHex(unsigned char, char*) {}
