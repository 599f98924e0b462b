// Shell quoting: whatever the text holds, the shell hands it on as one
// unchanged word and runs nothing from it.
#include "base/shell_quote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What /bin/sh makes of the quoted word, as the single argument of printf.
std::string through_the_shell(const std::string& word) {
    const std::string command = "printf '%s|' " + word;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
        pclose(pipe);
    }
    return out;
}

TEST(ShellQuote, every_hostile_text_arrives_as_one_unchanged_argument) {
    const std::string cases[] = {
        "plain",
        "",
        "two words",
        "it's",
        "''",
        "\"double\"",
        "a;touch /tmp/userstat-smuggled",
        "$(touch /tmp/userstat-smuggled)",
        "`touch /tmp/userstat-smuggled`",
        "line\nfeed",
        "-leading-hyphen",
        "*",
        "a|b&c",
        "back\\slash",
        "\xff\xfe non-utf-8",
    };
    std::remove("/tmp/userstat-smuggled");
    for (const auto& text : cases) {
        EXPECT_EQ(through_the_shell(shell_quote(text)), text + "|") << text;
    }
    EXPECT_NE(access("/tmp/userstat-smuggled", F_OK), 0) << "a smuggled command ran";
}

TEST(ShellQuote, writes_each_single_quote_as_close_escape_reopen) {
    EXPECT_EQ(shell_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(shell_quote(""), "''");
}

}  // namespace
