/*
 * Splits a Content-Encoding value at its commas and accepts it only when every piece, lowercased
 * and without blanks, is empty or "identity".
 */
#include "collector/ingest/body_encoding.h"

#include <cctype>

namespace userstat_collector {

bool is_identity_encoding(const std::string& value) {
    std::string coding;
    // Judges the piece gathered so far and clears it for the next.
    auto ends = [&] {
        bool identity = coding.empty() || coding == "identity";
        coding.clear();
        return identity;
    };
    for (char c : value) {
        if (c == ',') {
            if (!ends()) return false;
        } else if (c != ' ' && c != '\t') {
            coding += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return ends();
}

}  // namespace userstat_collector
