// Whether the installer's temporary folder is its own. Whoever else can
// write in it, or rename it away, could swap the files that the tools read
// and write there between the plug-in's check and the tool's open.
#pragma once

#include <string>

// Empty when FOLDER is private to this process's effective user: a folder,
// not a link, owned by that user and writable by no one else, every folder
// on the way to it owned by root or by that user and writable by no one
// else unless sticky (as /tmp is). Otherwise the reason, for the log. An
// empty FOLDER is the root folder, where the paths then start.
std::string why_not_private(const std::string& folder);
