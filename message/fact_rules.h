// The rules that turn the installer's variables into the statistics' texts,
// as functions of the values read: the plug-in reads those values through
// the host, the template checker from its variables file, and both apply the
// same rules to them.
#pragma once

#include <functional>
#include <optional>
#include <string>

// What a fact says when the installer gave nothing for it.
extern const char not_available[];

// The outcome for the installer's exit code; "NA" for a code it never gives.
std::string install_status_of(const std::string& exit_code);

// The variable the product name is taken from: the multi-line name whenever
// it is set, even to the empty text, else the single-line one.
const char* product_name_variable(bool multiline_name_is_set);

// The installer's own text services, which the product name goes through:
// the plug-in passes the host's, the checker its stand-ins for them.
struct text_services {
    std::function<std::string(const std::string& text)> expand_references;
    std::function<std::string(const std::string& text, const std::string& what, const std::string& with)>
        replace_all;
};

// The product name as the statistics carry it: its references expanded, its
// line feeds made blanks and the whole escaped for a JSON string.
std::string shaped_product_name(const std::string& raw_name, const text_services& installer);

// The run's mode: "download" for a download-only run, whatever mode the
// installer names.
std::string run_mode_of(bool download_only, const std::string& installer_mode);

// The download time as the installer kept it, "NA" when it kept none; a
// time of exactly "0" is reported as "1", as an installation total of 0 is.
std::string download_time_of(const std::optional<std::string>& seconds);

// The text, or "NA" when the installer gave the empty one.
std::string or_not_available(const std::string& text);
