// The text of the processor record, from its two fields: the one form that
// the plug-in sends and the template checker shows.
#pragma once

#include <string>

// A JSON object with Caption, Name and Arch, in the escaped form it takes
// inside a JSON string of the message: its own quotes are written \", and
// each field is escaped for both levels, so that the string's parse and then
// the object's give the field back. A quote becomes \\\", a backslash \\\\,
// and a control byte, or a byte that is not part of well-formed UTF-8, becomes
// \\u00XX; everything else, the slash and UTF-8 included, stays as it is.
std::string cpu_record(const std::string& caption, const std::string& name);
