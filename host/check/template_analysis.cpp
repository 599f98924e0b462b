// The analysis of one template: each template is parsed by the plug-in's
// own parser and its conversions checked by the fill's own value check.
#include "host/check/template_analysis.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "template_layout/shipped_layout.h"
#include "template_layout/template_members.h"

namespace userstat_host::checker {

using userstat_template_layout::analyse_layout;
using userstat_template_layout::member_name;
using userstat_template_layout::path_text;
using userstat_template_layout::shipped_message_template;
using userstat_template_layout::shipped_payload_template;
using userstat_template_layout::value_member;

namespace {

// Where each line starts, so that a template with many findings is not
// read again for each one.
std::vector<size_t> line_starts_of(const std::string& text) {
    std::vector<size_t> starts = {0};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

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

}  // namespace

std::string plural(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::vector<fill_value> samples_of(const std::vector<template_value>& values) {
    std::vector<fill_value> samples;
    for (const template_value& value : values) samples.push_back(value.sample);
    return samples;
}

size_t conversion_length(const std::string& form, const fill_value& value) {
    return filled_length(parse_template(form), {value}).value_or(0);
}

analysed_template::analysed_template(const std::string& file_name, const std::string& content,
                                     const std::vector<template_value>& template_values,
                                     const std::vector<std::vector<std::string>>& members)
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

// The byte-order mark would begin the posted body, or stand inside it:
// JSON must not start with one, and strict parsers refuse it. The fill
// itself takes it, so it is an error of its own and not a refusal.
void analysed_template::note_byte_order_mark() {
    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) return;
    findings.push_back(at(0, severity::error, "byte-order-mark",
                          "the template starts with a UTF-8 byte-order mark (EF BB BF), which the "
                          "document would carry; save the file as UTF-8 without a byte-order mark, or "
                          "delete its first three bytes"));
}

// A line dropped or added shifts every later value to its neighbour's
// member; the first member whose value differs from the one its name
// takes in the shipped layout is where the gap is.
void analysed_template::note_shifted_member() {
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
std::string analysed_template::own_members() const {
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
void analysed_template::note_refused_forms() {
    std::optional<template_refusal> refusal = parsed.refusal;
    while (refusal) {
        add(refusal->offset, severity::error, "refused-form", refusal->reason);
        if (looks_like_literal_percent(refusal->form))
            add(refusal->offset, severity::warning, "lone-percent",
                "this percent sign seems meant as text: write %% for one");
        refusal = parse_template(text, refusal->offset + refusal->form.size()).refusal;
    }
}

void analysed_template::list_conversions() {
    const std::vector<fill_value> samples = samples_of(values);
    for (const template_piece& piece : parsed.pieces) {
        if (!piece.conversion) continue;
        conversion_use use;
        use.form = &*piece.conversion;
        use.number = uses.size() + 1;
        use.in_string = use.form->in_json_string;
        if (use.number <= values.size()) use.value = &values[use.number - 1];
        if (use.number <= value_members.size() && use.writes()) use.member = value_members[use.number - 1];
        const std::string refusal = value_refusal(*use.form, use.number, samples);
        use.kind_fits = use.value != nullptr && refusal.empty();
        uses.push_back(use);

        const size_t offset = use.form->offset;
        if (use.value) {
            const std::string value = "the " + use.value->name + " (" + describe_role(use.value->role) + ")";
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
void analysed_template::note_lone_percents() {
    for (const conversion_use& use : uses) {
        const size_t offset = use.form->offset;
        const bool after_digit = offset > 0 && std::isdigit(static_cast<unsigned char>(text[offset - 1]));
        if (use.form->space || after_digit)
            add(offset, severity::warning, "lone-percent",
                use.name() + " takes a value, but the percent sign seems meant as text: write %% for one");
    }
}

void analysed_template::note_placements() {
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

void analysed_template::note_unused_values() {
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

void analysed_template::note_too_long() {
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

}  // namespace userstat_host::checker
