// Parsing and documenting the command line of userstat-host, all from one
// table of options.
#include "host/options.h"

#include <algorithm>
#include <cstddef>

#include "host/run/vars_file.h"

namespace userstat_host {
namespace {

// Turns the command line into host_options and writes the help text, both from the one table rows,
// so that a new row is both parsed and documented. A row says which runs take the option, which
// run it selects, which partner it needs and how its value is stored. parse_command_line first
// calls the setters in the order of the arguments; only then does it work out the run asked for
// and refuse options that do not belong to it or lack their partner, so those checks do not depend
// on the order.
constexpr int most_calls = 1000;
// The widest line that filled makes, except where a single word is too long to fit.
constexpr size_t text_width = 79;

// Stores a single-valued option that must not be empty.
outcome<void> set_text(std::optional<std::string>& slot, const char* name, const std::string& value) {
    // Refused before the slot is touched, so that --plugin= is an error and does not count as a
    // file with an empty name.
    if (value.empty()) return failure{std::string(name) + " needs a non-empty value"};
    slot = value;
    return {};
}

// Takes a number from low to high written in decimal digits (no sign, no
// blank) into number.
outcome<void> set_number(int& number, const char* name, const std::string& text, int low, int high) {
    // Built before the checks because both of them report the same text.
    const std::string why = std::string(name) + " needs a number from " + std::to_string(low) + " to " +
                            std::to_string(high) + ", not '" + text + "'";
    // Limiting the digits to as many as high has keeps stoi from overflowing. With high 65535,
    // 65536 passes here and fails the range check below, while 000080 is refused here for its six
    // digits although its value would fit.
    if (text.empty() || text.size() > std::to_string(high).size() ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return failure{why};
    const int value = std::stoi(text);
    if (value < low || value > high) return failure{why};
    number = value;
    return {};
}

// Splits at the first equals sign only, so A=b=c sets A to b=c. NAME and NAME= give the same edit,
// a variable with the empty text.
outcome<void> set_variable(host_options& o, const std::string& value) {
    const size_t eq = value.find('=');
    variable_edit edit{false, value.substr(0, eq), eq == std::string::npos ? "" : value.substr(eq + 1)};
    if (!is_variable_name(edit.name)) return failure{"--set needs NAME=VALUE or NAME, not '" + value + "'"};
    o.edits.push_back(edit);
    return {};
}

// Goes into the same list as the edits of --set, marked true for removal, which keeps the two
// kinds in the order they were given.
outcome<void> unset_variable(host_options& o, const std::string& value) {
    if (!is_variable_name(value)) return failure{"--unset needs a variable name, not '" + value + "'"};
    o.edits.push_back({true, value, ""});
    return {};
}

// Only the two exact spellings are taken; an empty value or JSON in capitals is refused.
outcome<void> set_format(host_options& o, const std::string& value) {
    if (value != "text" && value != "json")
        return failure{"--format needs text or json, not '" + value + "'"};
    o.format = value;
    return {};
}

// clang-format off
const std::vector<option_row> rows = {
    // name, placeholder, modes, selects, repeatable, partner, help, setter
    {"--plugin", "FILE", in_run, 0, false, nullptr,
     "the plug-in to load (default: libuserstat.so beside this program, else the installed one)",
     [](host_options& o, const std::string& v) { return set_text(o.plugin, "--plugin", v); }},
    {"--vars", "FILE", in_run | in_check, 0, true, nullptr,
     "read installer variables from FILE; several files are read in order",
     [](host_options& o, const std::string& v) {
         // A local slot borrows set_text's check for an empty value; it stays unset when the check
         // fails, so no empty name reaches vars_files.
         std::optional<std::string> file;
         const outcome<void> taken = set_text(file, "--vars", v);
         if (file) o.vars_files.push_back(*file);
         return taken;
     }},
    {"--set", "NAME[=VALUE]", in_run | in_check, 0, true, nullptr,
     "set a variable to VALUE, verbatim, or without =VALUE a flag variable with the empty text",
     set_variable},
    {"--unset", "NAME", in_run | in_check, 0, true, nullptr,
     "remove a variable; --set and --unset apply in order, after every vars file",
     unset_variable},
    {"--templates", "DIR", in_run, 0, false, nullptr,
     "copy DIR's two templates into a fresh temporary folder and point TEMP_FOLDER at it",
     [](host_options& o, const std::string& v) { return set_text(o.templates, "--templates", v); }},
    {"--arch", "NAME", in_run, 0, false, nullptr,
     "what get_arch answers instead of the machine's name (may be empty)",
     [](host_options& o, const std::string& v) {
         // Stored without set_text, since the empty text is a valid answer here.
         o.arch = v;
         return outcome<void>();
     }},
    {"--log", "FILE", in_run, 0, false, nullptr,
     "write the installer log to FILE instead of standard error",
     [](host_options& o, const std::string& v) { return set_text(o.log_file, "--log", v); }},
    {"--serve", nullptr, in_run, in_serve, false, nullptr,
     "receive the post on 127.0.0.1, then print each request with its body checked as JSON",
     [](host_options& o, const std::string&) {
         o.serve = true;
         return outcome<void>();
     }},
    {"--port", "N", in_serve, 0, false, nullptr,
     "the receiver's port, 0 to 65535 (default: a free one)",
     [](host_options& o, const std::string& v) { return set_number(o.port, "--port", v, 0, 65535); }},
    {"--tls-cert", "FILE", in_serve, 0, false, "--tls-key",
     "serve HTTPS with this PEM certificate and its chain",
     [](host_options& o, const std::string& v) { return set_text(o.tls_cert, "--tls-cert", v); }},
    {"--tls-key", "FILE", in_serve, 0, false, "--tls-cert",
     "the PEM private key of --tls-cert",
     [](host_options& o, const std::string& v) { return set_text(o.tls_key, "--tls-key", v); }},
    {"--calls", "N", in_run, 0, false, nullptr,
     "call send_user_stat N times, 1 to 1000, in this one process (default: once)",
     [](host_options& o, const std::string& v) { return set_number(o.calls, "--calls", v, 1, most_calls); }},
    {"--timing", nullptr, in_run, 0, false, nullptr,
     "after each call, print where its time went",
     [](host_options& o, const std::string&) {
         o.timing = true;
         return outcome<void>();
     }},
    {"--check-templates", "DIR", in_check, in_check, false, nullptr,
     "check DIR's two templates with the plug-in's own fill; load, start and send nothing",
     [](host_options& o, const std::string& v) { return set_text(o.check_templates, "--check-templates", v); }},
    {"--strict", nullptr, in_check, 0, false, nullptr,
     "the checker's warnings count as errors",
     [](host_options& o, const std::string&) {
         o.strict = true;
         return outcome<void>();
     }},
    {"--format", "text|json", in_check, 0, false, nullptr,
     "the checker's output: text (the default), or json, one array of findings",
     set_format},
    {"--explain", nullptr, in_check, 0, false, nullptr,
     "show every conversion with its value, and the sample document, once",
     [](host_options& o, const std::string&) {
         o.explain = true;
         return outcome<void>();
     }},
    // Asking twice for the same text is no mistake: these may repeat.
    {"--help", nullptr, 0, 0, true, nullptr,
     "print this text and exit",
     [](host_options& o, const std::string&) {
         o.help = true;
         return outcome<void>();
     }},
    {"--version", nullptr, 0, 0, true, nullptr,
     "print the program's name and release, and exit",
     [](host_options& o, const std::string&) {
         o.version = true;
         return outcome<void>();
     }},
};
// clang-format on

size_t find_row(const std::string& name) {
    // Only a full name matches, so a shortened option is unknown. The result rows.size() means not
    // found, and callers must test for it before indexing unless they know that the name is in the
    // table.
    for (size_t i = 0; i < rows.size(); ++i)
        if (name == rows[i].name) return i;
    return rows.size();
}

// The option that asks for the run of mode: --serve for the receiver,
// --check-templates for the check.
const char* selector_of(unsigned mode) {
    // One shared bit is enough for a match. No row selects the plain run, so asking for in_run
    // alone gives the empty text.
    for (const option_row& row : rows)
        if (row.selects & mode) return row.name;
    return "";
}

// "--a, --b and --c"
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // The last name gets the word and, the others a comma: two names give "--a and --b", three
        // give "--a, --b and --c".
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

// The run that the given options ask for: the check, which replaces the
// run, or a run with the receiver or without.
unsigned run_asked_for(const std::vector<int>& given) {
    // given runs parallel to rows: given[i] counts how often the option of rows[i] was seen.
    unsigned selected = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (given[i]) selected |= rows[i].selects;
    // The check wins over the receiver, so --serve beside --check-templates is then refused as out
    // of place.
    if (selected & in_check) return in_check;
    // With --serve both bits are set, so that options of the plain run and those of the receiver
    // both pass the test of modes.
    return in_run | (selected & in_serve);
}

// Why an option does not belong to the run asked for.
std::string out_of_place(const option_row& row, unsigned run) {
    if (run == in_check) {
        std::vector<std::string> taken;
        // Leaves out the selecting option itself, which the message already names. --help and
        // --version have no modes and so are not listed either.
        for (const option_row& r : rows)
            if ((r.modes & in_check) && !r.selects) taken.push_back(r.name);
        return std::string(selector_of(in_check)) + " loads and runs nothing: it takes only " + listed(taken);
    }
    // Outside the check, a row gets here only when its modes lack in_run, so the selector found is
    // the missing option: --port needs --serve, and --strict needs --check-templates.
    return std::string(row.name) + " needs " + selector_of(row.modes);
}

// The synopsis of one run: the words that open it, then each option of the
// run in brackets.
std::vector<std::string> synopsis(std::vector<std::string> words, unsigned run) {
    for (const option_row& row : rows) {
        // An option already among the opening words is not repeated in brackets; this is how
        // --check-templates stands at the front of its own synopsis.
        if (!(row.modes & run) || std::find(words.begin(), words.end(), row.name) != words.end()) continue;
        std::string word = std::string("[") + row.name;
        if (row.placeholder) word += std::string(" ") + row.placeholder;
        word += row.repeatable ? "]..." : "]";
        words.push_back(word);
    }
    return words;
}

// Lead, then the words, each behind a blank, filled into lines of at most
// text_width columns; further lines start as far in as the first word.
std::string filled(const std::string& lead, const std::vector<std::string>& words) {
    const std::string indent(lead.size(), ' ');
    std::string text = lead;
    size_t column = lead.size();
    // Keeps the first word on the line of the lead even when it is too long. It needs no reset
    // after a break, because the word that caused the break follows at once.
    bool line_has_a_word = false;
    for (const std::string& word : words) {
        // The 1 is the blank before the word: at column 70 a word of 8 characters ends at 79 and
        // stays, while one of 9 moves to the next line.
        if (line_has_a_word && column + 1 + word.size() > text_width) {
            text += "\n" + indent;
            column = indent.size();
        }
        text += " " + word;
        column += 1 + word.size();
        line_has_a_word = true;
    }
    return text + "\n";
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    // Skipping to the next character that is not a blank means that several blanks in a row give
    // no empty words.
    while ((start = text.find_first_not_of(' ', start)) != std::string::npos) {
        const size_t end = text.find(' ', start);
        words.push_back(text.substr(start, end - start));
        // After the last word end is npos: substr has taken the rest of the text, and the next
        // search from npos finds nothing, which ends the loop.
        start = end;
    }
    return words;
}

}  // namespace

// Gives out the parser's own table, not a copy, so that a caller sees the same rows.
const std::vector<option_row>& option_table() { return rows; }

outcome<host_options> parse_command_line(const std::vector<std::string>& args) {
    host_options o;
    // One counter for each row, at the same index; it serves the check for repeats here and the
    // checks of runs and partners after the loop.
    std::vector<int> given(rows.size(), 0);
    auto fail = [](const std::string& why) { return failure{why}; };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const size_t eq = arg.find('=');
        // Cut at the first equals sign: --set=A=b gives the name --set and the value A=b. Without
        // one, eq is npos and the name is the whole argument.
        const std::string name = arg.substr(0, eq);
        // Without two leading dashes no row is looked up; -h therefore ends as an unknown option
        // and a bare word as an unexpected argument.
        const size_t at = arg.rfind("--", 0) == 0 ? find_row(name) : rows.size();
        if (at == rows.size()) {
            if (arg.rfind("-", 0) == 0) return fail("unknown option '" + name + "'");
            return fail("unexpected argument '" + arg + "' (this program takes options only)");
        }
        const option_row& row = rows[at];
        std::string value;
        // The test is for the sign and not for a value after it: --serve= is refused as well, and
        // --arch= passes on the empty text.
        if (eq != std::string::npos) {
            if (!row.placeholder) return fail(std::string(row.name) + " takes no value");
            value = arg.substr(eq + 1);
        } else if (row.placeholder) {
            if (i + 1 == args.size()) return fail(std::string(row.name) + " needs a value");
            // Takes the next argument whatever it looks like, so a value may begin with a dash,
            // and moves i past it so that it is not read as an option.
            value = args[++i];
        }
        // A second one of a single-valued option is almost always a
        // mistake in a script.
        if (given[at]++ && !row.repeatable) return fail(std::string(row.name) + " given twice");
        const outcome<void> taken = row.set(o, value);
        if (!taken) return failure{taken.error};
    }
    // Must come before the test of modes, which --help and --version would fail because theirs are
    // 0. Unknown options and bad values have been refused by now, even beside --help.
    if (o.help || o.version) return o;

    const unsigned run = run_asked_for(given);
    for (size_t i = 0; i < rows.size(); ++i)
        if (given[i] && !(rows[i].modes & run)) return fail(out_of_place(rows[i], run));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!given[i] || !rows[i].partner) continue;
        // A partner has to be spelled exactly like a row's name, since the index found is used on
        // given without a test.
        const size_t partner = find_row(rows[i].partner);
        if (!given[partner]) {
            // Puts the pair in table order, so the message is the same whichever of the two was
            // given.
            const size_t first = i < partner ? i : partner, second = i < partner ? partner : i;
            return fail(std::string(rows[first].name) + " and " + rows[second].name + " go together");
        }
    }
    return o;
}

// The macro must expand to a quoted string, because the compiler joins it with the literals on
// either side.
std::string version_text() { return "userstat-host " USERSTAT_VERSION "\n"; }

std::string help_text() {
    std::string text =
        "Usage: userstat-host [OPTION]...\n"
        "Loads the statistics plug-in as the installer does, provides the installer's\n"
        "services to it, calls send_user_stat and exits with its outcome; or checks a\n"
        "folder of templates and runs nothing.\n\n";
    // Both bits together put the options of the plain run and those of the receiver into one
    // synopsis.
    text += filled("  userstat-host", synopsis({}, in_run | in_serve));
    const size_t check = find_row(selector_of(in_check));
    // Name and placeholder go in as separate opening words, without brackets because the check
    // cannot be asked for without them. The row must have a placeholder, since a string is made
    // from it.
    text += filled("  userstat-host", synopsis({rows[check].name, rows[check].placeholder}, in_check));
    // Rows without modes, --help and --version, appear in neither synopsis above and get a line
    // each.
    for (const option_row& row : rows)
        if (!row.modes) text += filled("  userstat-host", {row.name});

    text += "\nOptions (those with a value also take the form --option=VALUE):\n";
    size_t width = 0;
    auto label = [](const option_row& row) {
        return std::string(row.name) + (row.placeholder ? std::string(" ") + row.placeholder : "");
    };
    // The widest label sets the column for the whole list, so a longer option name moves every
    // help text to the right.
    for (const option_row& row : rows) width = std::max(width, label(row).size());
    for (const option_row& row : rows) {
        // Pads each label to the same width. The widest, --check-templates DIR, has 21 characters,
        // so each lead is 2 + 21 + 1 = 24 wide, and filled adds one more blank before the help
        // text.
        const std::string lead = "  " + label(row) + std::string(width - label(row).size() + 1, ' ');
        text += filled(lead, words_of(row.help));
    }
    text +=
        "\nExit status: 0 sent (every call, with --calls), 1 not sent, 2 nothing run\n"
        "(a bad command line or vars file, a plug-in that does not load, ...). With\n"
        "--check-templates: 0 no errors, 1 errors, 2 it could not run.\n"
        "The manual page userstat-host(1) describes each option in full, the vars\n"
        "file, the installer log and the host services.\n";
    return text;
}

}  // namespace userstat_host
