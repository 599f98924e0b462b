// Quoting for the POSIX shell, used by every command line the plug-in builds.
#pragma once

#include <string>

// The text as one single-quoted shell word; each single quote inside becomes
// '\'' so that the shell hands the text on unchanged, whatever it holds.
std::string shell_quote(const std::string& text);
