// Writing the template checker's findings as text and as JSON.
#include "host/check/template_check_report.h"

#include <nlohmann/json.hpp>

namespace userstat_host {
namespace {

// Both output forms take their severity words from here, so the text lines and the JSON entries
// cannot differ.
const char* severity_name(severity level) {
    switch (level) {
        case severity::info:
            return "info";
        case severity::note:
            return "note";
        case severity::warning:
            return "warning";
        case severity::error:
            return "error";
    }
    return "";
}

std::string place_of(const finding& found) {
    if (found.line == 0) return found.file;
    return found.file + ":" + std::to_string(found.line) + ":" + std::to_string(found.column);
}

size_t count_of(const std::vector<finding>& findings, severity level) {
    size_t count = 0;
    for (const finding& found : findings)
        if (found.level == level) ++count;
    return count;
}

std::string counted(size_t count, const char* what) {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

std::string findings_as_text(const std::vector<finding>& findings) {
    std::string out;
    for (const finding& found : findings) {
        out += place_of(found) + ": " + severity_name(found.level) + ": " + found.message + " [" +
               found.code + "]\n";
        // Besides leaving out an absent document, this guards the back() below, which is undefined
        // on an empty string.
        if (found.document.empty()) continue;
        out += found.document;
        if (found.document.back() != '\n') out += '\n';
    }
    // Findings of level info are printed above but not counted here. With no findings the output
    // is just "0 errors, 0 warnings, 0 notes".
    out += counted(count_of(findings, severity::error), "error") + ", " +
           counted(count_of(findings, severity::warning), "warning") + ", " +
           counted(count_of(findings, severity::note), "note") + "\n";
    return out;
}

std::string findings_as_json(const std::vector<finding>& findings) {
    // The ordered variant keeps members in the order they are inserted; the plain json type would
    // sort them by name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const finding& found : findings) {
        nlohmann::ordered_json entry = {{"file", found.file},     {"line", found.line},
                                        {"column", found.column}, {"severity", severity_name(found.level)},
                                        {"code", found.code},     {"message", found.message}};
        if (!found.document.empty()) entry["document"] = found.document;
        list.push_back(std::move(entry));
    }
    // Hostile samples can bring broken UTF-8 into a finding. With the library's default handler
    // dump would throw on such bytes; replace lets the report come out. The false leaves valid
    // non-ASCII text unescaped.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Only errors count, so strict mode must have raised the warnings before this is called.
int exit_status_of(const std::vector<finding>& findings) {
    return count_of(findings, severity::error) > 0 ? 1 : 0;
}

}  // namespace userstat_host
