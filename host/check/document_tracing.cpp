// Where each byte of a filled template comes from.
#include "host/check/document_tracing.h"

#include <algorithm>
#include <cstring>
#include <variant>

namespace userstat_host::checker {

// Fills a template and maps the result back to its source. fill_with_map walks the parsed pieces
// in order and lays one segment per piece end to end; origin_of searches those segments for an
// offset. The result points into source, which must outlive it, and values must cover each
// conversion.
filled_template fill_with_map(const analysed_template& source, const std::vector<fill_value>& values) {
    filled_template filled;
    filled.source = &source;
    // The values as the fill places them, escaped where it escapes them, so
    // that each run is measured as the fill writes it.
    filled.values = placed_values(source.parsed, values, source.by_position);
    std::string refusal;
    filled.text = fill_template(source.text.c_str(), filled.values, refusal);
    size_t at = 0;
    size_t use = 0;
    for (const template_piece& piece : source.parsed.pieces) {
        filled_template::segment run;
        run.begin = at;
        run.piece = &piece;
        if (!piece.conversion) {
            run.length = piece.literal.size();
        } else {
            const template_conversion& form = *piece.conversion;
            // Counts conversions only, in the piece order that also builds source->uses, so one
            // index serves both lists.
            run.use = use;
            run.length = conversion_length(std::string(form.text), filled.values[use]);
            // An integer's whole run counts as its value, padding included; only a text is
            // narrowed below.
            run.value_begin = at;
            run.value_length = run.length;
            if (form.takes_text()) {
                const std::string& value = std::get<std::string>(filled.values[use]);
                size_t written = std::strlen(value.c_str());
                if (form.precision) written = std::min(written, *form.precision);
                run.value_length = written;
                // Without the left flag the padding comes first: %5s with "ab" at 10 gives
                // value_begin 13 and value_length 2.
                if (!form.left) run.value_begin = at + run.length - written;
            }
            ++use;
        }
        filled.segments.push_back(run);
        at += run.length;
    }
    return filled;
}

origin origin_of(const filled_template& filled, size_t offset) {
    for (const filled_template::segment& run : filled.segments) {
        // The first run that ends past the offset holds it; an empty run, as from %.0s, never
        // matches.
        if (offset >= run.begin + run.length) continue;
        if (run.use == no_use) return {filled.source, run.piece->offset + (offset - run.begin), nullptr, {}};
        const conversion_use& use = filled.source->uses[run.use];
        origin found{filled.source, use.form->offset, &use, {}};
        // In padding, offset_in_value stays empty, which tells blanks from value bytes.
        if (offset >= run.value_begin && offset < run.value_begin + run.value_length)
            found.offset_in_value = offset - run.value_begin;
        return found;
    }
    // An offset at or past the text's end maps to the template's end.
    return {filled.source, filled.source->text.size(), nullptr, {}};
}

}  // namespace userstat_host::checker
