// The manual page as built: it documents exactly the options of the option
// table, each in the synopsis and with an entry of its own, and carries the
// figures of this build.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/options.h"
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

}  // namespace
