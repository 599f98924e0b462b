// The manual page as built: it documents exactly the options of the option
// table, each in the synopsis and with an entry of its own, carries the
// figures of this build, and shows, as man renders it, the escapes the vars
// file reader decodes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "host/options.h"
#include "host/run/vars_file.h"
#include "host/serve/received_report.h"

namespace {

std::string manual_page() {
    std::ifstream in(MANUAL_PAGE);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between the section heading ".SH NAME" and the next section.
std::string section(const std::string& page, const std::string& name) {
    const size_t start = page.find(".SH " + name + "\n");
    if (start == std::string::npos) return "";
    const size_t end = page.find("\n.SH ", start + 1);
    return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "--tls-cert" as troff writes it: "\-\-tls\-cert".
std::string in_troff(const std::string& name) {
    std::string text;
    for (char c : name) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

// The option each entry of OPTIONS opens with, back in plain text: the
// first word of the line after each ".TP".
std::set<std::string> option_entries(const std::string& options) {
    std::set<std::string> names;
    for (size_t at = options.find(".TP\n"); at != std::string::npos; at = options.find(".TP\n", at + 1)) {
        std::istringstream line(options.substr(at + 4, options.find('\n', at + 4) - at - 4));
        std::string macro, word;
        line >> macro >> word;
        std::string plain;
        for (size_t i = 0; i < word.size(); ++i)
            if (word.compare(i, 2, "\\-") != 0) plain += word[i];
        names.insert(plain);
    }
    return names;
}

TEST(ManualPage, documents_exactly_the_options_of_the_table) {
    const std::string page = manual_page();
    ASSERT_FALSE(page.empty()) << MANUAL_PAGE;
    const std::string synopsis = section(page, "SYNOPSIS");
    std::set<std::string> table;
    for (const userstat_host::option_row& row : userstat_host::option_table()) {
        SCOPED_TRACE(row.name);
        table.insert(row.name);
        const std::string name = in_troff(row.name);
        EXPECT_TRUE(synopsis.find(name + "\n") != std::string::npos ||
                    synopsis.find(name + " ") != std::string::npos)
            << synopsis;
    }
    EXPECT_EQ(option_entries(section(page, "OPTIONS")), table);
}

TEST(ManualPage, carries_the_release_and_the_figures_of_this_build) {
    const std::string page = manual_page();
    EXPECT_EQ(page.rfind(".TH USERSTAT-HOST 1 ", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.find(" \"userstat " USERSTAT_VERSION "\" "), std::string::npos) << page.substr(0, 80);
    EXPECT_NE(page.find(USERSTAT_INSTALLED_PLUGIN), std::string::npos);
    EXPECT_NE(
        page.find("nested deeper than " + std::to_string(userstat_host::deepest_json_nesting) + " levels"),
        std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos) << "a placeholder was left unfilled";
}

// The page as man renders it for a reader, on one long line per paragraph,
// with every run of blanks as one blank.
std::string rendered_page() {
    struct pipe_closer {
        void operator()(FILE* pipe) const { pclose(pipe); }
    };
    const std::string command = "MANWIDTH=10000 '" MAN "' -E UTF-8 -l '" MANUAL_PAGE "' 2>/dev/null";
    const std::unique_ptr<FILE, pipe_closer> pipe(popen(command.c_str(), "r"));
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, got);
    std::string blanks_folded;
    for (char c : text) {
        if (c == ' ' && !blanks_folded.empty() && blanks_folded.back() == ' ') continue;
        blanks_folded += c;
    }
    return blanks_folded;
}

TEST(ManualPage, renders_the_vars_file_escapes_that_the_reader_decodes) {
    const std::string page = rendered_page();
    ASSERT_NE(page.find("VARS FILE"), std::string::npos) << page.substr(0, 200);
    struct escape {
        const char* shown;  // as the reader of the page must see it
        const char* in_file;
        const char* decoded;
    };
    const escape escapes[] = {
        {"\\n line feed", "\\n", "\n"},       {"\\t tab", "\\t", "\t"},
        {"\\r carriage return", "\\r", "\r"}, {"\\\\ backslash", "\\\\", "\\"},
        {"\\xhh the byte hh", "\\x41", "A"},
    };
    for (const escape& e : escapes) {
        SCOPED_TRACE(e.shown);
        EXPECT_NE(page.find(e.shown), std::string::npos);
        const auto parsed =
            userstat_host::parse_vars_file(std::string("NAME=") + e.in_file + "\n", "page.vars");
        ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
        ASSERT_EQ(parsed.value->size(), 1u);
        EXPECT_EQ((*parsed.value)[0].value, e.decoded);
    }
}

}  // namespace
