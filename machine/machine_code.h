// The four-character machine code: base 26 over a CRC-16 of a hardware-address text.
#pragma once

#include <string>

// These names are fixed by the binary interface, blitzfield and the mixed case included.
std::string Upper(std::string text);
unsigned short ChkSum16(std::string text);
std::string Base26(unsigned long long value, int width);
void writeResult(unsigned long long value, std::string& out);
void blitzfield(char* buffer, int count, char fill);

// This machine's code: that of its first hardware address, written to the log.
std::string machine_code();
