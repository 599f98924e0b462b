// The hardware address of the first working network interface among eth0 to eth9.
#pragma once

#include <string>
#include <vector>

// What the scan gives when none of eth0 to eth9 answers; the machine code of
// a failed scan is made from it too, so that every document carries a code.
inline constexpr char fallback_mac_text[] = "03:01:04:01:05:09";

// One text after a completed scan (the address, or the fallback text when no
// interface answers); empty when the scan itself failed.
// The name is fixed by the binary interface.
std::vector<std::string> getMACaddresses();
