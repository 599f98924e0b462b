// The template checker's findings. Each template is parsed by the plug-in's
// own parser and its conversions checked by the fill's own value check; the
// documents are made by the fill itself, then read by a JSON parser, and a
// parse error is traced back through the fill to the template byte or the
// value that holds it.
#include "host/check/template_check.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "host/check/shipped_layout.h"
#include "host/check/template_members.h"
#include "host/json/json_fault.h"

namespace userstat_host {
namespace {

// Documents above this size are reported: a statistics server need not take
// more.
constexpr size_t large_document = 64 * 1024;
// Above this the checker gives the sizes only and fills nothing, so that a
// template asking for gigabytes does not make the checker take them.
constexpr size_t largest_filled = 64 * 1024 * 1024;

constexpr size_t no_use = static_cast<size_t>(-1);

std::string plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

struct position {
    size_t line = 1;
    size_t column = 1;
};

// Where each line starts, so that a template with many findings is not
// read again for each one.
std::vector<size_t> line_starts_of(const std::string& text) {
    std::vector<size_t> starts = {0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

// One conversion of a template and the value it takes.
struct conversion_use {
    const template_conversion* form = nullptr;
    size_t number = 0;                      // from 1
    const template_value* value = nullptr;  // null when the plug-in gives none
    bool kind_fits = false;                 // it has a value, of the kind its letter takes
    bool in_string = false;           // it stands inside a JSON string of the template, as the fill sees it
    std::vector<std::string> member;  // the member of the posted document it fills; empty: none known

    // %.0s leaves its value out.
    bool writes() const { return !(form->takes_text() && form->precision && *form->precision == 0); }
    std::string name() const {
        return "conversion " + std::to_string(number) + " (" + std::string(form->text) + ")";
    }
};

// A refused form with no conversion letter at its end ("%\"", "% }", a "%"
// at the end) was most likely meant as a percent sign.
bool looks_like_literal_percent(const std::string& form) {
    const unsigned char last = static_cast<unsigned char>(form.back());
    return form.size() == 1 || (!std::isalpha(last) && last != '*' && last != '$');
}

// The largest number of bytes that a conversion's width or, for the
// integer, its precision asks for.
size_t field_size(const template_conversion& form) {
    size_t field = form.width;
    if (!form.takes_text() && form.precision) field = std::max(field, *form.precision);
    return field;
}

// The conversion without the fields that pad it: its flags, a text's
// precision, its length modifier and letter.
std::string unpadded_form(const template_conversion& form) {
    std::string text = "%";
    if (form.left) text += '-';
    if (form.plus) text += '+';
    if (form.space) text += ' ';
    if (form.zero) text += '0';
    if (form.alternate) text += '#';
    if (form.takes_text() && form.precision) text += "." + std::to_string(*form.precision);
    return text + std::string(form.length_modifier) + form.letter;
}

size_t conversion_length(const std::string& form, const fill_value& value) {
    return filled_length(parse_template(form), {value}).value_or(0);
}

// The shipped layout's members by name, with the key of the value each
// takes; a name that takes two values there is left out.
const std::map<std::string, std::string>& shipped_members() {
    static const std::map<std::string, std::string> members = [] {
        std::map<std::string, std::string> by_name;
        std::set<std::string> twice;
        for (const value_member& member :
             analyse_layout(shipped_message_template, shipped_payload_template).members) {
            const std::string name = member_name(member.path);
            if (name.empty()) continue;
            const auto known = by_name.emplace(name, member.key);
            if (!known.second && known.first->second != member.key) twice.insert(name);
        }
        for (const std::string& name : twice) by_name.erase(name);
        return by_name;
    }();
    return members;
}

std::string value_name_of(const std::string& key) {
    for (const auto* list : {&message_value_list(), &payload_value_list()})
        for (const template_value_entry& entry : *list)
            if (key == entry.key) return entry.name;
    return key;
}

std::vector<bool> by_position_of(const std::vector<template_value>& values) {
    std::vector<bool> marks;
    for (const template_value& value : values)
        marks.push_back(escaping_of(value.role) == value_escaping::by_position);
    return marks;
}

std::vector<fill_value> samples_of(const std::vector<template_value>& values) {
    std::vector<fill_value> samples;
    for (const template_value& value : values) samples.push_back(value.sample);
    return samples;
}

// One template read, parsed and checked. It holds views into its own text,
// so it is never copied or moved.
class analysed_template {
  public:
    // `members` gives for each value the member that holds it in the posted
    // document, when the layout is known.
    analysed_template(const std::string& file_name, const std::string& content,
                      const std::vector<template_value>& template_values,
                      const std::vector<std::vector<std::string>>& members = {})
        : file(file_name),
          text(content.substr(0, content.find('\0'))),
          line_starts(line_starts_of(text)),
          parsed(parse_template(text)),
          values(template_values),
          by_position(by_position_of(template_values)),
          value_members(members) {
        note_byte_order_mark();
        if (text.size() < content.size()) {
            add(text.size(), severity::warning, "zero-byte",
                "a zero byte: the fill stops here, so the " +
                    plural(content.size() - text.size() - 1, "byte", "bytes") + " after it are never used");
        }
        note_refused_forms();
        list_conversions();
        note_shifted_member();
        note_lone_percents();
        note_placements();
        note_unused_values();
        note_too_long();
        std::stable_sort(findings.begin(), findings.end(), [](const finding& a, const finding& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
    }
    analysed_template(const analysed_template&) = delete;
    analysed_template& operator=(const analysed_template&) = delete;

    // True when the fill gives a text for it with the values' samples.
    bool fills() const { return !refused; }

    const std::string file;
    const std::string text;  // up to its first zero byte, as the fill sees it
    const std::vector<size_t> line_starts;
    const parsed_template parsed;
    const std::vector<template_value> values;
    const std::vector<bool> by_position;  // per value: the fill escapes it where it stands in a string
    const std::vector<std::vector<std::string>> value_members;
    std::vector<conversion_use> uses;
    std::vector<finding> findings;

    position position_of(size_t offset) const {
        const auto next_line = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
        const size_t line = static_cast<size_t>(next_line - line_starts.begin());
        return {line, offset - line_starts[line - 1] + 1};
    }
    std::string line_and_column(size_t offset) const {
        const position where = position_of(offset);
        return std::to_string(where.line) + ":" + std::to_string(where.column);
    }

    finding at(size_t offset, severity level, const std::string& code, const std::string& message) const {
        const position where = position_of(offset);
        return {file, where.line, where.column, level, code, message, std::string()};
    }
    void add(size_t offset, severity level, const std::string& code, const std::string& message) {
        findings.push_back(at(offset, level, code, message));
        if (level == severity::error) refused = true;
    }

  private:
    bool refused = false;

    // The byte-order mark would begin the posted body, or stand inside it:
    // JSON must not start with one, and strict parsers refuse it. The fill
    // itself takes it, so it is an error of its own and not a refusal.
    void note_byte_order_mark() {
        if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return;
        findings.push_back(at(0, severity::error, "byte-order-mark",
                              "the template starts with a UTF-8 byte-order mark (EF BB BF), which the "
                              "document would carry; save the file as UTF-8 without a byte-order mark, or "
                              "delete its first three bytes"));
    }

    // A line dropped or added shifts every later value to its neighbour's
    // member; the first member whose value differs from the one its name
    // takes in the shipped layout is where the gap is.
    void note_shifted_member() {
        for (const conversion_use& use : uses) {
            if (!use.value || use.member.empty()) continue;
            const std::string name = member_name(use.member);
            const auto shipped = shipped_members().find(name);
            if (shipped == shipped_members().end() || shipped->second == use.value->key) continue;
            add(use.form->offset, severity::warning, "shifted-value",
                "member " + name + " takes the " + use.value->name + "; in the shipped layout it takes the " +
                    value_name_of(shipped->second));
            return;
        }
    }

    // "run.mode takes the mode, ...", when a member's name is not one of the
    // shipped layout's: there no member can be compared, so the list shows
    // a shift at a glance.
    std::string own_members() const {
        bool own = false;
        std::string list;
        for (const conversion_use& use : uses) {
            if (!use.value || use.member.empty()) continue;
            if (!shipped_members().count(member_name(use.member))) own = true;
            if (!list.empty()) list += ", ";
            list += path_text(use.member) + " takes the " + use.value->name;
        }
        return own ? "; its members: " + list : std::string();
    }

    // Every refused form: the parse goes on after each one, so a template
    // with several gets them all at once.
    void note_refused_forms() {
        std::optional<template_refusal> refusal = parsed.refusal;
        while (refusal) {
            add(refusal->offset, severity::error, "refused-form", refusal->reason);
            if (looks_like_literal_percent(refusal->form))
                add(refusal->offset, severity::warning, "lone-percent",
                    "this percent sign seems meant as text: write %% for one");
            refusal = parse_template(text, refusal->offset + refusal->form.size()).refusal;
        }
    }

    void list_conversions() {
        const std::vector<fill_value> samples = samples_of(values);
        for (const template_piece& piece : parsed.pieces) {
            if (!piece.conversion) continue;
            conversion_use use;
            use.form = &*piece.conversion;
            use.number = uses.size() + 1;
            use.in_string = use.form->in_json_string;
            if (use.number <= values.size()) use.value = &values[use.number - 1];
            if (use.number <= value_members.size() && use.writes())
                use.member = value_members[use.number - 1];
            const std::string refusal = value_refusal(*use.form, use.number, samples);
            use.kind_fits = use.value != nullptr && refusal.empty();
            uses.push_back(use);

            const size_t offset = use.form->offset;
            if (use.value) {
                const std::string value =
                    "the " + use.value->name + " (" + describe_role(use.value->role) + ")";
                add(offset, severity::info, "conversion",
                    use.member.empty() ? use.name() + " takes " + value
                                       : use.name() + " fills " + path_text(use.member) + " with " + value);
            } else {
                add(offset, severity::info, "conversion",
                    use.name() + " takes no value: the plug-in gives " +
                        plural(values.size(), "value", "values"));
            }
            if (!use.value) {
                add(offset, severity::error, "no-value", refusal);
            } else if (!use.kind_fits) {
                add(offset, severity::error, "wrong-kind",
                    refusal + ": the " + use.value->name +
                        (use.value->role == value_role::integer ? " is an integer, taken by %d, %i or %u"
                                                                : " is a text, taken by %s"));
            }
        }
    }

    // A blank right after the percent sign reads as a flag, and a percent
    // sign right after a digit reads as "50%": both take a value that the
    // writer meant to leave alone.
    void note_lone_percents() {
        for (const conversion_use& use : uses) {
            const size_t offset = use.form->offset;
            const bool after_digit = offset > 0 && std::isdigit(static_cast<unsigned char>(text[offset - 1]));
            if (use.form->space || after_digit)
                add(offset, severity::warning, "lone-percent",
                    use.name() +
                        " takes a value, but the percent sign seems meant as text: write %% for one");
        }
    }

    void note_placements() {
        for (const conversion_use& use : uses) {
            if (!use.kind_fits || !use.writes()) continue;
            const value_role role = use.value->role;
            const size_t offset = use.form->offset;
            const bool is_text = role == value_role::escaped_text || role == value_role::plugin_word ||
                                 role == value_role::installer_text;
            if (is_text && !use.in_string) {
                add(offset, severity::warning, "outside-string",
                    use.name() + " puts the " + use.value->name +
                        " outside a JSON string: a text gives JSON only between quotes, \"" +
                        std::string(use.form->text) + "\"");
            }
            if (role == value_role::json_object && use.in_string) {
                add(offset, severity::warning, "message-in-string",
                    use.name() +
                        " puts the message inside quotes: the message is a JSON object inserted as it is, "
                        "and "
                        "its own quotes end the string; write " +
                        std::string(use.form->text) + " without quotes");
            }
            const bool cuts = use.form->precision && *use.form->precision > 0 &&
                              (role == value_role::escaped_text || role == value_role::json_object);
            if (cuts) {
                const std::string precision = std::to_string(*use.form->precision);
                add(offset, severity::warning, "cut-value",
                    role == value_role::json_object
                        ? use.name() + " cuts the message after " + precision +
                              " bytes, short of the end of its JSON object"
                        : use.name() + " can cut the escaped " + use.value->name + " after " + precision +
                              " bytes, inside an escape such as \\\" or \\u001B, which breaks the JSON "
                              "string");
            }
        }
    }

    void note_unused_values() {
        if (parsed.refusal || uses.size() >= values.size()) return;
        std::string names;
        for (size_t i = uses.size(); i < values.size(); ++i) {
            if (!names.empty()) names += ", ";
            names += values[i].name;
        }
        const size_t offset = uses.empty() ? 0 : uses.back().form->offset;
        add(offset, severity::warning, "unused-values",
            "the template takes " + std::to_string(uses.size()) + " of the " +
                plural(values.size(), "value", "values") + "; never used: " + names + own_members());
    }

    void note_too_long() {
        if (refused) return;
        const std::vector<fill_value> samples = samples_of(values);
        if (filled_length(parsed, samples, by_position)) return;
        std::string reason;
        fill_template(text.c_str(), samples, reason, by_position);
        const conversion_use* widest = nullptr;
        for (const conversion_use& use : uses)
            if (!widest || field_size(*use.form) > field_size(*widest->form)) widest = &use;
        add(widest ? widest->form->offset : 0, severity::error, "too-long", reason);
    }
};

// One note for all of them, whichever template holds them: the installer
// owns these texts, and outside a JSON string nothing escapes them. Between
// quotes the fill escapes them where they would break the string.
void note_raw_values(const std::vector<const analysed_template*>& templates, std::vector<finding>& findings) {
    const analysed_template* first_in = nullptr;
    const conversion_use* first = nullptr;
    std::string names;
    for (const analysed_template* checked : templates) {
        for (const conversion_use& use : checked->uses) {
            if (!use.kind_fits || !use.writes() || use.value->role != value_role::installer_text ||
                use.in_string)
                continue;
            if (!first) {
                first = &use;
                first_in = checked;
            }
            if (!names.empty()) names += ", ";
            names += use.value->name + " (" + (checked == first_in ? std::string() : checked->file + ":") +
                     checked->line_and_column(use.form->offset) + ")";
        }
    }
    if (!first) return;
    findings.push_back(first_in->at(
        first->form->offset, severity::note, "raw-values",
        "inserted as the installer gave them, outside any JSON string, where nothing escapes them: " + names +
            "; a quote, a backslash or a control byte in one of these texts would break the document "
            "(between quotes the plug-in escapes them; %.0s leaves a value out)"));
}

// A template filled, with the piece that each run of its text comes from.
struct filled_template {
    const analysed_template* source = nullptr;
    std::vector<fill_value> values;
    std::string text;
    struct segment {
        size_t begin = 0;
        size_t length = 0;
        const template_piece* piece = nullptr;
        size_t use = no_use;  // the conversion's index in source->uses
        size_t value_begin = 0;
        size_t value_length = 0;
    };
    std::vector<segment> segments;
};

// The fill of the whole template, and where each piece landed, from the
// fill's own measure of each conversion alone.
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
            run.use = use;
            run.length = conversion_length(std::string(form.text), filled.values[use]);
            run.value_begin = at;
            run.value_length = run.length;
            if (form.takes_text()) {
                const std::string& value = std::get<std::string>(filled.values[use]);
                size_t written = std::strlen(value.c_str());
                if (form.precision) written = std::min(written, *form.precision);
                run.value_length = written;
                if (!form.left) run.value_begin = at + run.length - written;
            }
            ++use;
        }
        filled.segments.push_back(run);
        at += run.length;
    }
    return filled;
}

// What stands at one byte of a filled text: a template byte, or a byte of
// the value of a conversion.
struct origin {
    const analysed_template* source = nullptr;
    size_t offset = 0;                      // in the template
    const conversion_use* use = nullptr;    // the conversion, when the byte comes from one
    std::optional<size_t> offset_in_value;  // when the byte is one of the value's own
};

origin origin_of(const filled_template& filled, size_t offset) {
    for (const filled_template::segment& run : filled.segments) {
        if (offset >= run.begin + run.length) continue;
        if (run.use == no_use) return {filled.source, run.piece->offset + (offset - run.begin), nullptr, {}};
        const conversion_use& use = filled.source->uses[run.use];
        origin found{filled.source, use.form->offset, &use, {}};
        if (offset >= run.value_begin && offset < run.value_begin + run.value_length)
            found.offset_in_value = offset - run.value_begin;
        return found;
    }
    return {filled.source, filled.source->text.size(), nullptr, {}};
}

// Both templates filled with one set of values: the message, then the
// payload that carries it.
struct filled_document {
    filled_template message;
    filled_template payload;
    std::optional<json_fault> fault;
    origin fault_origin;  // with a fault: in the payload, or through its message into the message template
};

filled_document fill_document(const analysed_template& message, const std::vector<fill_value>& message_values,
                              const analysed_template& payload, std::vector<fill_value> payload_values) {
    filled_document document;
    document.message = fill_with_map(message, message_values);
    payload_values.back() = document.message.text;
    document.payload = fill_with_map(payload, payload_values);
    document.fault = first_json_fault(document.payload.text);
    if (document.fault) {
        document.fault_origin = origin_of(document.payload, document.fault->offset);
        const conversion_use* use = document.fault_origin.use;
        if (use && use->value->role == value_role::json_object && document.fault_origin.offset_in_value)
            document.fault_origin = origin_of(document.message, *document.fault_origin.offset_in_value);
    }
    return document;
}

// "WHAT is not JSON: why; the parser stopped inside the language, the value
// of conversion 6 (%s)AFTER", at the place where it stopped.
finding fault_finding(const filled_document& document, severity level, const std::string& code,
                      const std::string& what, const std::string& after = std::string()) {
    const origin& place = document.fault_origin;
    std::string message = what + " is not JSON: " + document.fault->reason;
    if (place.use && place.offset_in_value)
        message += "; the parser stopped inside the " + place.use->value->name + ", the value of " +
                   place.use->name();
    else if (place.use)
        message += "; the parser stopped in the blanks that " + place.use->name() + " pads with";
    else if (place.offset == place.source->text.size())
        message += "; the parser stopped at the end of the template";
    else
        message += "; the parser stopped at this byte of the template";
    return place.source->at(place.offset, level, code, message + after);
}

const char not_utf8_cause[] =
    ". Inside the strings it escapes, the plug-in writes each byte that is not part of well-formed UTF-8 as "
    "\\u00XX, its Latin-1 reading; here such a byte stands where nothing escapes it (outside a string, or "
    "cut out of its escape), which strict parsers refuse: this comes from such values, not from the template";

bool fault_is_value_bytes(const filled_document& document) {
    return document.fault && document.fault->kind == json_fault_kind::not_utf8 &&
           document.fault_origin.offset_in_value;
}

finding whole_file(const std::string& file, severity level, const std::string& code,
                   const std::string& message, const std::string& document = std::string()) {
    return {file, 0, 0, level, code, message, document};
}

// Finds the conversion whose width or integer precision adds the most bytes
// to a document that is larger than a server need take, or blames the
// template's own size.
void note_large_document(const filled_document& document, std::vector<finding>& findings) {
    const size_t size = document.payload.text.size();
    if (size <= large_document) return;
    const conversion_use* widest = nullptr;
    const filled_template* widest_in = nullptr;
    size_t most_padding = 0;
    for (const filled_template* filled : {&document.message, &document.payload}) {
        for (const filled_template::segment& run : filled->segments) {
            if (run.use == no_use) continue;
            const conversion_use& use = filled->source->uses[run.use];
            const size_t unpadded = conversion_length(unpadded_form(*use.form), filled->values[run.use]);
            const size_t padding = run.length - std::min(run.length, unpadded);
            if (padding > most_padding) {
                most_padding = padding;
                widest = &use;
                widest_in = filled;
            }
        }
    }
    const std::string figure =
        std::to_string(size) + " bytes, more than 64 KiB (" + std::to_string(large_document) + " bytes)";
    if (widest) {
        findings.push_back(
            widest_in->source->at(widest->form->offset, severity::warning, "large-field",
                                  widest->name() + " adds " + plural(most_padding, "byte", "bytes") +
                                      " of padding: the document of a typical installation is " + figure));
    } else {
        findings.push_back(whole_file(document.payload.source->file, severity::warning, "large-document",
                                      "the document of a typical installation is " + figure));
    }
}

void check_typical_document(const filled_document& document, std::vector<finding>& findings) {
    const std::string& file = document.payload.source->file;
    const std::string& text = document.payload.text;
    if (document.fault && !fault_is_value_bytes(document)) {
        findings.push_back(fault_finding(document, severity::error, "invalid-json",
                                         "the document of a typical installation"));
    } else if (document.fault) {
        findings.push_back(fault_finding(document, severity::note, "not-utf8",
                                         "with these variables, the document of a typical installation",
                                         not_utf8_cause));
    }
    note_large_document(document, findings);
    // Both tools post the file byte for byte, so this is the body too.
    findings.push_back(whole_file(file, severity::info, "document",
                                  "the document of a typical installation, posted as it is, " +
                                      plural(text.size(), "byte", "bytes") +
                                      (document.fault ? ", not JSON:" : ", JSON:"),
                                  text));
}

// The hostile values of each escaped field in turn: the first that breaks
// the document is reported where the parser stopped; bytes that are not
// UTF-8 break it for any template, so they give one note.
void check_hostile_documents(const analysed_template& message, const analysed_template& payload,
                             const variable_map& variables, std::vector<finding>& findings) {
    const std::vector<hostile_values> sets = hostile_value_sets(variables);
    std::vector<std::string> fields;
    for (const hostile_values& set : sets)
        if (std::find(fields.begin(), fields.end(), set.field) == fields.end()) fields.push_back(set.field);
    bool noted_bytes = false;
    for (const std::string& field : fields) {
        std::string kinds;
        size_t broken = 0;
        size_t tried = 0;
        for (const hostile_values& set : sets) {
            if (set.field != field) continue;
            const filled_document document = fill_document(message, set.message, payload, set.payload);
            if (!set.utf8) {
                if (fault_is_value_bytes(document) && !noted_bytes) {
                    noted_bytes = true;
                    findings.push_back(fault_finding(
                        document, severity::note, "not-utf8",
                        "with bytes that are not UTF-8 (Latin-1, say) in the " + field + ", the document",
                        not_utf8_cause));
                }
                continue;
            }
            ++tried;
            if (!kinds.empty()) kinds += ", ";
            kinds += set.what;
            if (!document.fault) continue;
            if (++broken == 1)
                findings.push_back(fault_finding(document, severity::warning, "hostile-json",
                                                 "with " + set.what + " in the " + field + ", the document"));
        }
        findings.push_back(whole_file(
            payload.file, severity::info, "hostile-documents",
            "with " + kinds + " in the " + field + ": " +
                (broken == 0
                     ? "every document is JSON"
                     : std::to_string(broken) + " of " + std::to_string(tried) + " documents are not JSON")));
    }
}

void check_documents(const analysed_template& message, const analysed_template& payload,
                     const variable_map& variables, std::vector<finding>& findings) {
    const std::vector<fill_value> message_samples = samples_of(message.values);
    std::vector<fill_value> payload_samples = samples_of(payload.values);
    const std::optional<size_t> message_size =
        filled_length(message.parsed, message_samples, message.by_position);
    // The message's own check has measured it: it has a length.
    if (message_size.value_or(0) > largest_filled) {
        findings.push_back(whole_file(message.file, severity::warning, "large-document",
                                      "the message of a typical installation would be " +
                                          plural(*message_size, "byte", "bytes") +
                                          "; it is not filled here"));
        return;
    }
    // Measured with blanks of the message's length, so that nothing is filled yet.
    payload_samples.back() = std::string(message_size.value_or(0), ' ');
    const std::optional<size_t> document_size =
        filled_length(payload.parsed, payload_samples, payload.by_position);
    if (!document_size) {
        std::string reason;
        fill_template(payload.text.c_str(), payload_samples, reason, payload.by_position);
        findings.push_back(
            whole_file(payload.file, severity::error, "too-long", "with the filled message: " + reason));
        return;
    }
    if (*document_size > largest_filled) {
        findings.push_back(whole_file(payload.file, severity::warning, "large-document",
                                      "the document of a typical installation would be " +
                                          plural(*document_size, "byte", "bytes") +
                                          "; it is not filled here"));
        return;
    }
    const filled_document typical = fill_document(message, message_samples, payload, payload_samples);
    check_typical_document(typical, findings);
    // Hostile values can only show more when the typical document is JSON.
    if (!typical.fault || fault_is_value_bytes(typical))
        check_hostile_documents(message, payload, variables, findings);
}

}  // namespace

bool is_fill_refusal(const finding& found) {
    static const char* const codes[] = {"refused-form", "no-value", "wrong-kind", "too-long"};
    for (const char* code : codes)
        if (found.code == code) return true;
    return false;
}

std::vector<finding> check_template(const std::string& file, const std::string& content,
                                    const std::vector<template_value>& values) {
    const analysed_template checked(file, content, values);
    std::vector<finding> findings = checked.findings;
    note_raw_values({&checked}, findings);
    return findings;
}

std::vector<finding> check_templates(const template_file& message, const template_file& payload,
                                     const variable_map& variables) {
    std::vector<finding> findings;
    for (const template_file* file : {&message, &payload}) {
        if (!file->content)
            findings.push_back(whole_file(file->path, severity::error, "unreadable",
                                          "cannot read the template: " + file->content.error));
    }
    if (!message.content || !payload.content) return findings;

    // Each conversion's line names its member: the layout is read first.
    const layout_analysis layout = analyse_layout(*message.content.value, *payload.content.value);
    std::vector<std::vector<std::string>> message_members, payload_members;
    for (size_t i = 0; i < layout.members.size(); ++i)
        (i < message_value_list().size() ? message_members : payload_members)
            .push_back(layout.members[i].path);
    const analysed_template message_check(message.path, *message.content.value, message_values(variables),
                                          message_members);
    const analysed_template payload_check(payload.path, *payload.content.value, payload_values(variables),
                                          payload_members);
    findings = message_check.findings;
    findings.insert(findings.end(), payload_check.findings.begin(), payload_check.findings.end());
    note_raw_values({&message_check, &payload_check}, findings);
    if (!message_check.fills() || !payload_check.fills()) {
        findings.push_back(
            whole_file(message_check.fills() ? payload.path : message.path, severity::info, "no-document",
                       "the plug-in's fill refuses this template, so nothing would be posted"));
        return findings;
    }
    check_documents(message_check, payload_check, variables, findings);
    return findings;
}

void make_warnings_errors(std::vector<finding>& findings) {
    for (finding& found : findings)
        if (found.level == severity::warning) found.level = severity::error;
}

}  // namespace userstat_host
