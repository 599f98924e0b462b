// The template checker: what each template asks of the plug-in's fill, where
// its values stand in the JSON it makes, and whether the documents it gives
// are JSON. It fills with the plug-in's own parser and fill, so it cannot
// disagree with what an installer would post.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/check/template_values.h"
#include "host/outcome.h"

namespace userstat_host {

enum class severity { info, note, warning, error };

struct finding {
    std::string file;
    size_t line = 0;    // from 1; 0 when the finding is about the whole file
    size_t column = 0;  // in bytes, from 1; 0 with line 0
    severity level = severity::info;
    std::string code;      // "no-value", say: fixed, for scripts and tests
    std::string message;   // for people
    std::string document;  // the filled document, for the codes "document" and "posted-document"
};

// True for the findings of a template that the plug-in's fill refuses, so
// that the installer would post nothing.
bool is_fill_refusal(const finding& found);

// The findings for one template: `content` is the whole file, `values` what
// the plug-in fills it with, in order, with their samples.
std::vector<finding> check_template(const std::string& file, const std::string& content,
                                    const std::vector<template_value>& values);

struct template_file {
    std::string path;
    outcome<std::string> content;  // the whole file, or why it could not be read
};

// The findings for both templates, then for the documents they give: for a
// typical installation with these installer variables, and for hostile
// values of every escaped field.
std::vector<finding> check_templates(const template_file& message, const template_file& payload,
                                     const variable_map& variables);

// --strict: every warning counts as an error.
void make_warnings_errors(std::vector<finding>& findings);

}  // namespace userstat_host
