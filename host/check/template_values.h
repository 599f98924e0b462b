// What the plug-in puts into each template, for the template checker: the
// values in the order the conversions take them, their names and kinds, and
// sample values of a typical installation and of hostile ones.
#pragma once

#include <string>
#include <vector>

#include "host/run/vars_file.h"
#include "message/make_string.h"
#include "message/template_values.h"

namespace userstat_host {

// The kinds are the plug-in's own, from its value list.
using value_role = value_kind;

struct template_value {
    std::string key;   // "product_name": stable, for scripts and the statistics server
    std::string name;  // "product name"
    value_role role;
    fill_value sample;  // its value in a typical installation
};

// The few words that say what a value is and who escapes it.
std::string describe_role(value_role role);

// The message values: names, order and kinds from the plug-in's list, each
// value set by the plug-in's own message values. The installer's texts come
// from the variables by the plug-in's own rules (message/fact_rules.h); what
// the plug-in finds or decides itself (the outcome and modes, the machine
// code, the CPU record, the install time) are fixed samples, since the
// checker probes nothing.
std::vector<template_value> message_values(const variable_map& variables);

// The payload values, from the plug-in's list too; the last one, the
// message, is the empty text until the message template is filled.
std::vector<template_value> payload_values(const variable_map& variables);

// One hostile value of one escaped field, put into both value lists.
struct hostile_values {
    std::string field;  // "product name"
    std::string what;   // "quotes"
    bool utf8 = true;   // false for the case whose bytes are not UTF-8
    std::vector<fill_value> message;
    std::vector<fill_value> payload;  // the message last, empty until filled
};

// Quotes, backslashes, control bytes, a long text and bytes that are not
// UTF-8, for each escaped field (product name, CPU record, platform details,
// installed products), each escaped as the plug-in escapes it.
std::vector<hostile_values> hostile_value_sets(const variable_map& variables);

}  // namespace userstat_host
