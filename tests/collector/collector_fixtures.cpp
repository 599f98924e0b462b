/*
 * Builds test documents by filling the shipped templates, and gives tests fresh stores, a fault to
 * trigger in them and a certificate. A document is made from the inside out: values come from the
 * run or the typical table, the filled message becomes text, and that text is the payload's last
 * value. SQLite files and certificates share one scratch folder, made on first use; PostgreSQL
 * databases come from one shared server.
 */
#include "tests/collector/collector_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "message/make_string.h"
#include "message/template_values.h"
#include "template_layout/shipped_layout.h"
#include "tests/collector/postgres_instance.h"

namespace {

// The quotes in cpu_info and the line break in platform_details are already JSON escapes (a
// backslash and a quote, a backslash and an n), not the raw characters.
const std::map<std::string, std::string> typical = {
    {"product_name", "Kova Studio 2026"},
    {"mode", "install"},
    {"install_status", "success"},
    {"installer_mode", "online"},
    {"ui_mode", "gui"},
    {"lang", "en_US"},
    {"machine_code", "QWER"},
    {"cpu_info",
     R"({\"Caption\":\"GenuineIntel Family 6 Model 85 Stepping 7\",\"Name\":\"Xeon\",\"Arch\":\"NA\"})"},
    {"current_dialog", "finish"},
    {"visited_dialogs", "welcome,license,finish"},
    {"units_retcodes", "kcc:0"},
    {"prereqs", "disk_space:ok"},
    {"install_time", "183"},
    {"download_time", "42"},
    {"integration_type", "NA"},
    {"suite_version", "2026.1.0"},
    {"platform", "linux"},
    {"platform_details", "Debian GNU/Linux 12\\nbookworm"},
    {"arch_bits", "64"},
    {"source", "external"},
    {"installed_products", "kcc;kmx;"},
};

// A key present in the run wins even when its value is empty, so a test can blank a typical value;
// a key in neither map gives empty text.
std::string value_of(const installation& run, const std::string& key) {
    auto found = run.values.find(key);
    if (found != run.values.end()) return found->second;
    auto usual = typical.find(key);
    return usual == typical.end() ? std::string() : usual->second;
}

struct scratch {
    std::string path;
    scratch() {
        char name[] = "/tmp/userstat-collector-test-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path = name;
    }
    ~scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string folder() {
    static scratch made;
    return made.path;
}

}  // namespace

std::string document_of(const installation& run) {
    std::vector<fill_value> message;
    for (const auto& entry : message_value_list()) message.emplace_back(value_of(run, entry.key));
    std::string message_text = make_string(userstat_template_layout::shipped_message_template, message);
    std::vector<fill_value> payload{static_cast<std::time_t>(run.timestamp)};
    const auto& payload_list = payload_value_list();
    // The timestamp is first and the message last, so the loop takes those between: 1 to 8 of ten.
    // Index 2 is "install" whatever the run says. Comparing i + 1 with size() keeps an empty list
    // from wrapping below zero.
    for (std::size_t i = 1; i + 1 < payload_list.size(); ++i)
        payload.emplace_back(i == 2 ? std::string("install") : value_of(run, payload_list[i].key));
    payload.emplace_back(message_text);
    return make_string(userstat_template_layout::shipped_payload_template, payload);
}

std::string with_tiny_number(const std::string& document) {
    // {"a":1} becomes {"tiny":1e-20000,"a":1}; the comma needs a document with at least one
    // member.
    return "{\"tiny\":1e-20000," + document.substr(document.find('{') + 1);
}

void refuse_product(userstat_collector::database& db, const std::string& product) {
    if (db.is_postgresql()) {
        // The function must exist before the trigger that names it. Both names are fixed, so a
        // second call on the same store fails.
        db.execute(
            "CREATE FUNCTION refuse_product() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
            " IF NEW.product = '" +
            product +
            "' THEN RAISE check_violation USING MESSAGE = 'refused product'; END IF;"
            " RETURN NEW; END $$");
        db.execute(
            "CREATE TRIGGER refuse_product BEFORE INSERT ON documents FOR EACH ROW EXECUTE FUNCTION "
            "refuse_product()");
    } else {
        db.execute("CREATE TRIGGER refuse_product BEFORE INSERT ON documents WHEN NEW.product = '" + product +
                   "' BEGIN SELECT RAISE(ABORT, 'refused product'); END");
    }
}

std::string scratch_path(const std::string& name) { return folder() + "/" + name; }

bool make_certificate(const std::string& name, std::string& cert, std::string& key) {
    cert = scratch_path(name + ".pem");
    key = scratch_path(name + ".key");
    return std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                        "subjectAltName=IP:127.0.0.1 -keyout '" +
                        key + "' -out '" + cert + "' 2>/dev/null")
                           .c_str()) == 0;
}

std::string new_store(const std::string& engine) {
    static int files = 0;
    if (engine == "sqlite") return scratch_path("store" + std::to_string(++files) + ".sqlite");
    postgres_instance* server = shared_postgres();
    return server ? server->new_database() : "";
}

postgres_instance* shared_postgres() {
    if (!postgres_instance::available()) return nullptr;
    // Reached only when the engine is available; the static makes one server at the first such
    // call, and later calls share it.
    static std::unique_ptr<postgres_instance> server = std::make_unique<postgres_instance>();
    return server.get();
}
