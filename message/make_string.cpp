#include "message/make_string.h"
std::string make_string(const char*, const std::vector<fill_value>&) { return {}; }
