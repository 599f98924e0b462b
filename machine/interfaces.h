// The hardware address of the first working network interface among eth0 to eth9.
#pragma once

#include <string>
#include <vector>

// One text after a completed scan (the address, or the fallback text when no
// interface answers); empty when the scan itself failed.
std::vector<std::string> getMACaddresses();
