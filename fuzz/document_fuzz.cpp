// Fuzzes the whole document: the shipped templates, which the checker's
// strict mode accepts, filled through the plug-in's message and payload
// values with random installer texts and machine facts, made and escaped as
// the plug-in makes them. Properties:
//  - the document is strict UTF-8 JSON (nlohmann-json parses it, and writes
//    it again without a UTF-8 error);
//  - a strict parse gives every value back: an installer's text as it was
//    given, or as its JSON reading when it was already valid string content;
//    the escaped values and the CPU record's fields as their bytes, each byte
//    outside well-formed UTF-8 as its Latin-1 letter; the product name with
//    line feeds as blanks.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fuzz/strict_reading.h"
#include "machine/cpu_record.h"
#include "message/json_escape.h"
#include "message/json_string_content.h"
#include "message/make_string.h"
#include "message/message_values.h"
#include "message/payload_values.h"
#include "message/template_values.h"

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

std::string read_template(const char* name) {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) fail(std::string("cannot read the template ") + name);
    return text.str();
}

// A value ends at its first zero byte, as %s takes it.
std::string as_c_text(const std::string& value) { return std::string(value.c_str()); }

// What a strict parse must give for an installer's text inside a string.
std::string installer_reading(const std::string& given) {
    const std::string text = as_c_text(given);
    if (is_json_string_content(text)) return nlohmann::json::parse("\"" + text + "\"").get<std::string>();
    return strict_reading(text);
}

std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

void expect_member(const nlohmann::json& object, const char* key, const std::string& expected) {
    if (!object.contains(key) || !object[key].is_string()) fail(std::string("no text member ") + key);
    if (object[key].get<std::string>() != expected)
        fail(std::string("the member ") + key + " reads back as other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string message_template = read_template("message_template.json");
    static const std::string payload_template = read_template("payload_template.json");

    FuzzedDataProvider input(data, size);
    auto text = [&input] { return input.ConsumeRandomLengthString(256); };
    const std::string suite_name = text();
    const std::string caption = text(), model_name = text();
    const std::string release = text(), products = text();
    const std::string mode = text(), lang = text(), dialog = text(), visited = text(), retcodes = text(),
                      prereqs = text(), download = text(), integration = text(), suite_version = text(),
                      platform = text();
    const std::time_t timestamp = input.ConsumeIntegral<std::time_t>();

    const std::string product = StringToJSON(one_line(suite_name));
    message_facts message_in;
    message_in.product_name = product;
    message_in.mode = mode;
    message_in.install_status = "success";
    message_in.installer_mode = "online";
    message_in.ui_mode = "gui";
    message_in.lang = lang;
    message_in.machine_code = "HQ4T";
    message_in.cpu_info = cpu_record(caption, model_name);
    message_in.current_dialog = dialog;
    message_in.visited_dialogs = visited;
    message_in.units_retcodes = retcodes;
    message_in.prereqs = prereqs;
    message_in.install_time = "183";
    message_in.download_time = download;
    message_in.integration_type = integration;
    const fill_values<message_slot> message_fill = message_values(message_in);
    std::string refusal;
    const std::string message =
        fill_template(message_template.c_str(), message_fill.values(), refusal, message_fill.by_position());
    if (!refusal.empty()) fail("the message fill was refused: " + refusal);

    payload_facts payload_in;
    payload_in.timestamp = timestamp;
    payload_in.product_name = product;
    payload_in.suite_version = suite_version;
    payload_in.platform = platform;
    // An empty input stands for a machine whose distribution gave no release text.
    if (!release.empty()) payload_in.release_text = release;
    payload_in.arch_bits = "64";
    payload_in.source = "external";
    payload_in.installed_products = products;
    payload_in.message = message;
    const fill_values<payload_slot> payload = payload_values(payload_in);
    const std::string document =
        fill_template(payload_template.c_str(), payload.values(), refusal, payload.by_position());
    if (!refusal.empty()) fail("the payload fill was refused: " + refusal);

    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(document);
        (void)parsed.dump();
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the document is not strict UTF-8 JSON: ") + e.what());
    }
    if (std::memchr(document.data(), '\0', document.size()) != nullptr)
        fail("the document holds a zero byte");

    expect_member(parsed, "product_name", strict_reading(one_line(suite_name)));
    expect_member(parsed, "suite_version", installer_reading(suite_version));
    expect_member(parsed, "platform", installer_reading(platform));
    expect_member(parsed, "platform_details", release.empty() ? "null" : strict_reading(release));
    expect_member(parsed, "installed_products", products.empty() ? "null" : strict_reading(products));
    if (parsed["timestamp"] != timestamp) fail("the timestamp reads back as another number");

    const nlohmann::json& inner = parsed["message"];
    expect_member(inner, "product_name", strict_reading(one_line(suite_name)));
    expect_member(inner, "mode", installer_reading(mode));
    expect_member(inner, "lang", installer_reading(lang));
    expect_member(inner, "current_dialog", installer_reading(dialog));
    expect_member(inner, "visited_dialogs", installer_reading(visited));
    expect_member(inner, "units_retcodes", installer_reading(retcodes));
    expect_member(inner, "prereqs", installer_reading(prereqs));
    expect_member(inner, "download_time", installer_reading(download));
    expect_member(inner, "eclipse_integration_type", installer_reading(integration));
    nlohmann::json record;
    try {
        record = nlohmann::json::parse(inner["cpu_info"].get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the CPU record is not strict JSON: ") + e.what());
    }
    expect_member(record, "Caption", strict_reading(caption));
    expect_member(record, "Name", strict_reading(model_name));
    return 0;
}
