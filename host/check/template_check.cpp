// The template checker's findings: each template analysed alone, then the
// documents that the fill makes of both, read by a JSON parser, with a
// parse error traced back through the fill to the template byte or the
// value that holds it.
#include "host/check/template_check.h"

#include <algorithm>
#include <string_view>

#include "host/check/document_tracing.h"
#include "host/check/template_analysis.h"
#include "template_layout/json_fault.h"
#include "template_layout/template_members.h"

namespace userstat_host {

using userstat_template_layout::analyse_layout;
using userstat_template_layout::first_json_fault;
using userstat_template_layout::json_fault;
using userstat_template_layout::json_fault_kind;
using userstat_template_layout::layout_analysis;

namespace {

using namespace checker;

// Documents above this size are reported: a statistics server need not take
// more.
constexpr size_t large_document = 64 * 1024;
// Above this the checker gives the sizes only and fills nothing, so that a
// template asking for gigabytes does not make the checker take them.
constexpr size_t largest_filled = 64 * 1024 * 1024;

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

// The sample document is what the plug-in would post with these variables,
// so it must be JSON whatever breaks it. Bytes that are not UTF-8 in a value
// break it only where that value stands unescaped: the value is the cause.
void check_typical_document(const filled_document& document, std::vector<finding>& findings) {
    const std::string& file = document.payload.source->file;
    const std::string& text = document.payload.text;
    if (document.fault) {
        findings.push_back(fault_finding(
            document, severity::error, "invalid-json", "the document of a typical installation",
            fault_is_value_bytes(document)
                ? ". The " + document.fault_origin.use->value->name +
                      " breaks it: it holds a byte that is not UTF-8 where nothing escapes it (outside a "
                      "string, or cut out of its escape; between quotes the plug-in writes each such byte as "
                      "\\u00XX)"
                : std::string()));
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
    // Hostile values can only show more when the typical document is JSON:
    // otherwise its own fault would break every one of them and be blamed on
    // each field in turn.
    if (!typical.fault) check_hostile_documents(message, payload, variables, findings);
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
