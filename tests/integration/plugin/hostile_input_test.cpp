// Hostile input through the real host and plug-in: values that reach a shell
// command, templates with conversions that a C formatter would obey, and a
// product name made of every byte the JSON escaping must handle.
//
// sender_commands_test already sends blanks, both quotes, ";", "|", "&",
// "$()" and backticks in the server address, the temporary folder and the
// protocol, line feeds in the last two, and addresses that look like
// options. The table here adds what that leaves out: globs and non-UTF-8 bytes in those three, a protocol
// with a leading hyphen, the default address, and "HOME", which reaches the
// installed-product pipeline that the host runs with /bin/sh.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/harness/installer_log.h"
#include "tests/integration/harness/installer_run.h"
#include "tests/integration/harness/process.h"
#include "tests/integration/harness/stub_tools.h"
#include "tests/support/files.h"
#include "tests/support/isolated.h"

namespace {

using args = std::vector<std::string>;
using calls = std::vector<args>;

// Every shell metacharacter at once; each smuggled command would leave the
// marker "smuggled" in the host's current folder.
const std::string everything = "a b'c\"d;touch smuggled;$(touch smuggled)`touch smuggled`|touch smuggled\ne&";
// An address with a line feed is refused before anything is built.
const std::string everything_on_one_line =
    "a b'c\"d;touch smuggled;$(touch smuggled)`touch smuggled`|touch smuggled e&";
const std::string quote_break = "x'; touch smuggled; echo '";
const std::string not_utf8 = "\xff\xfe\xc3\x28\x80\xed\xa0\x80";

enum class target { address, default_address, temp_folder, protocol, home };

struct hostile_case {
    const char* name;
    target where;
    // The value; for the temporary folder and HOME a folder name in the
    // scratch folder, taken relative to it when it begins with a hyphen.
    std::string value;
    // Files that a glob escaping its quotes would match, so that it shows.
    std::vector<std::pair<std::string, std::string>> decoys;
};

const hostile_case hostile_cases[] = {
    {"address that is a glob", target::address, "*", {}},
    {"address with non-UTF-8 bytes", target::address, "http://127.0.0.1:9/" + not_utf8, {}},
    {"default address with every metacharacter",
     target::default_address,
     "http://127.0.0.1:9/" + everything_on_one_line,
     {}},
    {"default address that closes the single quotes",
     target::default_address,
     "http://127.0.0.1:9/" + quote_break,
     {}},
    {"default address with a leading hyphen", target::default_address, "-K/tmp/userstat-smuggled.cfg", {}},
    {"default address that is a glob", target::default_address, "*", {}},
    {"default address with non-UTF-8 bytes", target::default_address, "http://127.0.0.1:9/" + not_utf8, {}},
    {"temp folder with a glob", target::temp_folder, "temp*", {{"temp-decoy/stat_data.json", "decoy"}}},
    {"temp folder with non-UTF-8 bytes", target::temp_folder, "temp" + not_utf8, {}},
    {"protocol with a leading hyphen", target::protocol, "-1", {}},
    {"protocol that is a glob", target::protocol, "*", {{"--secure-protocol=decoy", ""}}},
    {"protocol with non-UTF-8 bytes", target::protocol, not_utf8, {}},
    {"HOME with every metacharacter", target::home, "home " + everything, {}},
    {"HOME that closes the single quotes", target::home, "home" + quote_break, {}},
    {"HOME with a leading hyphen", target::home, "-home", {}},
    {"HOME with a glob", target::home, "home*", {{"home-decoy/zarvo/kmx/db/p", "UpdateID=DECOY\n"}}},
    {"HOME with non-UTF-8 bytes", target::home, "home" + not_utf8, {}},
};

// The product database that each HOME row gets, and what the pipeline makes
// of it.
const std::string database_file = "UpdateID=U1\nName=x\nUpdateID=U2\n";
const std::string products = "U1;U2;";

class HostileInput : public ::testing::Test {
  protected:
    void SetUp() override { SKIP_WITHOUT_NAMESPACES(); }
};

TEST_F(HostileInput, each_value_reaches_its_tool_or_the_pipeline_as_one_unchanged_argument) {
    for (const hostile_case& c : hostile_cases) {
        SCOPED_TRACE(c.name);
        installer_run r;
        stub_tools tools(r.scratch.path(), {"curl", "wget", "head"});
        tools.exit_with("curl", 7);  // so that wget runs and shows its arguments too
        // The product pipeline hands each database file to head, which reads it.
        tools.forward_to("head", find_program("head"));
        r.environment = {{"PATH", path_with(tools.bin())}};
        // No system product database, whatever this machine has.
        r.options.private_mounts = true;
        r.options.prepare = [] {
            if (mount("tmpfs", "/opt", "tmpfs", 0, nullptr) != 0)
                throw std::runtime_error(std::string("tmpfs over /opt: ") + std::strerror(errno));
        };
        for (const auto& [name, content] : c.decoys) write_text_file(r.scratch / name, content);
        const std::string folder = c.value.front() == '-' ? c.value : r.scratch / c.value;

        std::string address = closed_address, protocol;
        switch (c.where) {
            case target::address:
                address = c.value;
                break;
            case target::default_address:
                address = c.value;
                r.variables["INSTALL_STATISTICS_SERVER_ADDRESS_DEFAULT"] = c.value;
                break;
            case target::temp_folder:
                r.temp = folder;
                put_templates(folder.front() == '/' ? folder : r.scratch / folder);
                break;
            case target::protocol:
                protocol = c.value;
                r.variables["WGET_SECURE_PROTOCOL"] = c.value;
                break;
            case target::home:
                write_text_file((folder.front() == '/' ? folder : r.scratch / folder) + "/zarvo/kmx/db/p",
                                database_file);
                r.environment.emplace_back("HOME", folder);
                break;
        }
        if (c.where != target::default_address) r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = address;
        r.run();

        EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
        EXPECT_EQ(tools.calls("curl"), calls{curl_arguments(r.temp, address)});
        EXPECT_EQ(tools.calls("wget"),
                  calls{wget_arguments(r.temp, address, protocol.empty() ? "auto" : protocol)});
        EXPECT_TRUE(r.logged("send_user_stat: backend URL is " + address));
        EXPECT_NE(read_file((r.temp.front() == '/' ? r.temp : r.scratch / r.temp) + "/stat_data.json"), "");
        if (c.where == target::home) {
            // The other head of the pipeline caps its output and names no file.
            calls file_reads;
            for (const args& call : tools.calls("head"))
                if (call.size() > 2) file_reads.push_back(call);
            const args head_args = {"-c", "16777216", "--", folder + "/zarvo/kmx/db/p"};
            EXPECT_EQ(file_reads, calls{head_args});
            EXPECT_TRUE(r.logged("GetInstalledZarvoProducts: Get installed product result: " + products));
            EXPECT_NE(r.document().find("\"installed_products\": \"" + products + "\""), std::string::npos)
                << r.document();
        }
        EXPECT_FALSE(r.smuggled());
    }
}

// The hostile part at the end, after conversions that take their values
// properly, so that the fill has already used values when it meets it.
std::string in_message(const std::string& tail) { return "{\"a\": \"%s\", \"b\": \"%s\"} " + tail; }
std::string in_payload(const std::string& tail) { return "{\"t\": %d, \"p\": \"%s\"} " + tail; }

// Templates are data: a conversion the fill does not take is refused,
// however a C formatter would have read it, and nothing is posted. Each row
// is tried in the message template and in the payload template, where it
// applies; the refusal names the byte where the offending conversion starts
// (nullopt: the result as a whole is refused, no one conversion).
struct conversion_case {
    const char* name;
    std::optional<std::string> message_template;
    std::optional<std::string> payload_template;
    std::optional<size_t> message_byte = in_message("").size();
    std::optional<size_t> payload_byte = in_payload("").size();
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const conversion_case conversion_cases[] = {
    {"%n writes through a pointer", in_message("%n"), in_payload("%n")},
    {"%hn", in_message("%hn"), in_payload("%hn")},
    {"%*d takes its width from the values", in_message("%*d"), in_payload("%*d")},
    {"%.*s takes its precision from the values", in_message("%.*s"), in_payload("%.*s")},
    {"%1$s numbers its argument", in_message("%1$s"), in_payload("%1$s")},
    {"%ls reads wide characters", in_message("%ls"), in_payload("%ls")},
    {"%c", in_message("%c"), in_payload("%c")},
    {"%p", in_message("%p"), in_payload("%p")},
    {"%x", in_message("%x"), in_payload("%x")},
    {"lone % at the end", in_message("%"), in_payload("%")},
    {"% with flags and width at the end", in_message("%-08"), in_payload("%-08")},
    {"width one above the int limit", in_message("%2147483648s"), in_payload("%2147483648s")},
    {"width that wraps a 32-bit count", in_message("%4294967297s"), in_payload("%4294967297s")},
    {"width of twenty digits", in_message("%99999999999999999999s"), in_payload("%99999999999999999999s")},
    {"precision one above the int limit", in_message("%.2147483648s"), in_payload("%.2147483648s")},
    {"width at the int limit leaves no room for the rest", in_message("%2147483647s"),
     in_payload("%2147483647s"), std::nullopt, std::nullopt},
    {"more conversions than values", repeated("%s", 16), "%d" + repeated("%s", 10), 30, 20},
    {"integer conversion for a text", in_message("%d"), in_payload("%i")},
    // Only the payload has an integer: the timestamp, which its first
    // conversion takes.
    {"text conversion for the integer", std::nullopt, "{\"t\": \"%s\"}", 0, 7},
};

TEST_F(HostileInput, hostile_conversions_are_refused_and_nothing_is_posted_through_the_real_host) {
    for (const conversion_case& c : conversion_cases) {
        for (bool in_message_template : {true, false}) {
            const std::optional<std::string>& text =
                in_message_template ? c.message_template : c.payload_template;
            if (!text) continue;
            SCOPED_TRACE(std::string(c.name) + (in_message_template ? " (message)" : " (payload)"));
            installer_run r;
            stub_tools tools(r.scratch.path());
            r.environment = {{"PATH", path_with(tools.bin())}};
            r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
            write_text_file(r.temp + "/kova_user_stat/" +
                                (in_message_template ? "message_template.json" : "payload_template.json"),
                            *text);
            r.run();

            EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
            EXPECT_NE(r.result.out.find("userstat-host: send_user_stat returned -1\n"), std::string::npos)
                << r.result.out;
            std::vector<std::string> errors;
            for (const log_record& record : r.log())
                if (record.is_error) errors.push_back(record.text);
            ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
            const std::string refused = std::string("prepare_user_stat_data: ") +
                                        (in_message_template ? "message" : "payload") +
                                        " template cannot be filled: ";
            EXPECT_EQ(errors[0].rfind(refused, 0), 0u) << errors[0];
            const std::optional<size_t> byte = in_message_template ? c.message_byte : c.payload_byte;
            if (byte) {
                EXPECT_NE(errors[0].find(" at byte " + std::to_string(*byte) + " "), std::string::npos)
                    << errors[0];
            }
            EXPECT_EQ(errors[1], "send_user_stat: the statistics document is empty, nothing is sent");
            EXPECT_EQ(logged_payloads(r.log()), std::vector<std::string>{""});
            EXPECT_FALSE(exists(r.temp + "/stat_data.json"));
            EXPECT_TRUE(tools.calls("curl").empty());
            EXPECT_TRUE(tools.calls("wget").empty());
        }
    }
}

// A vars-file line that gives NAME the text, every byte written as \xHH.
std::string vars_line(const std::string& name, const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string line = name + "=";
    for (unsigned char byte : text) {
        line += "\\x";
        line += hex[byte >> 4];
        line += hex[byte & 0x0F];
    }
    return line + "\n";
}

TEST_F(HostileInput, megabyte_product_name_of_every_control_byte_gives_a_document_that_parses) {
    // Every byte below 0x20 but the zero byte, DEL, the characters JSON
    // escapes, and UTF-8 of two, three and four bytes.
    std::string block;
    for (int byte = 0x01; byte < 0x20; ++byte) block += static_cast<char>(byte);
    block += "\x7f\"\\/' plain text \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    std::string name;
    while (name.size() < 1024 * 1024) name += block;

    installer_run r;
    stub_tools tools(r.scratch.path());
    r.environment = {{"PATH", path_with(tools.bin())}};
    r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
    // Too long for one argument of the command line: through a vars file.
    write_text_file(r.scratch / "name.vars", vars_line("SUITE_NAME", name));
    r.args = {"--vars", r.scratch / "name.vars"};
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;

    // The product name has its line feeds turned into blanks before escaping.
    std::string expected = name;
    for (char& c : expected)
        if (c == '\n') c = ' ';
    nlohmann::json document;
    ASSERT_NO_THROW(document = nlohmann::json::parse(r.document()));
    EXPECT_TRUE(document["product_name"].get<std::string>() == expected);
    EXPECT_TRUE(document["message"]["product_name"].get<std::string>() == expected);
    EXPECT_EQ(logged_payloads(r.log()).size(), 1u);
}

// Well-formed UTF-8 passes unchanged; every other byte from 0x80 up is
// written as \u00XX, so strict parsers take the document and read the byte
// as its Latin-1 letter.
TEST_F(HostileInput, bytes_from_0x80_up_pass_when_utf8_and_are_escaped_when_not) {
    std::string high, high_escaped, high_read;
    const char* const hex = "0123456789ABCDEF";
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        high += static_cast<char>(byte);
        high_escaped += std::string("\\u00") + hex[byte >> 4] + hex[byte & 0x0F];
        high_read += static_cast<char>(0xC0 | (byte >> 6));
        high_read += static_cast<char>(0x80 | (byte & 0x3F));
    }
    const std::string valid = "valid \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    const std::string name =
        valid + ", truncated \xe2\x82, overlong \xc0\xaf, surrogate \xed\xa0\x80, every high byte " + high;
    const std::string written = valid +
                                ", truncated \\u00E2\\u0082, overlong \\u00C0\\u00AF, surrogate "
                                "\\u00ED\\u00A0\\u0080, every high byte " +
                                high_escaped;
    const std::string read = valid +
                             ", truncated \xc3\xa2\xc2\x82, overlong \xc3\x80\xc2\xaf, surrogate "
                             "\xc3\xad\xc2\xa0\xc2\x80, every high byte " +
                             high_read;

    installer_run r;
    stub_tools tools(r.scratch.path());
    r.environment = {{"PATH", path_with(tools.bin())}};
    r.variables["INSTALL_STATISTICS_SERVER_ADDRESS"] = closed_address;
    r.variables["SUITE_NAME"] = name;
    r.run();
    ASSERT_EQ(r.result.status, 0) << r.result.out << r.result.err;

    // The payload and the message both carry it, and a strict parse of the
    // document gives the Latin-1 reading of the stray bytes.
    const std::string document = r.document();
    const std::string field = "\"product_name\": \"" + written + "\",";
    size_t first = document.find(field);
    ASSERT_NE(first, std::string::npos) << document;
    EXPECT_NE(document.find(field, first + field.size()), std::string::npos);
    EXPECT_TRUE(r.logged("prepare_user_stat_data: product_name=" + written));
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(document));
    EXPECT_EQ(parsed["product_name"], read);
}

}  // namespace
