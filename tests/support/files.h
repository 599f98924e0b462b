// Reading and writing whole files in the tests.
#pragma once

#include <string>

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Writes a file, making its folder first; throws when it cannot.
void write_text_file(const std::string& path, const std::string& text);

// Whether anything (a dangling link too) is at PATH.
bool exists(const std::string& path);
