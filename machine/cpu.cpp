// The processor description record, read from the kernel's processor listing.
#include "machine/cpu.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "machine/cpu_record.h"

namespace {

constexpr char cpuinfo_path[] = "/proc/cpuinfo";

// The listing is read in chunks of this size.
constexpr size_t chunk_size = 16 * 1024;

struct cpu_fields {
    std::string vendor;
    std::string model_name;
    std::string family;
    std::string stepping;
    std::string model;
};

// One row per field, tried in this order on every line. The model row skips
// lines holding "name", because the "model name" line also contains "model".
struct field_rule {
    const char* key;
    const char* excluded;  // null: no exclusion
    std::string cpu_fields::*field;
};

constexpr field_rule field_rules[] = {
    {"vendor", nullptr, &cpu_fields::vendor},     {"model name", nullptr, &cpu_fields::model_name},
    {"cpu family", nullptr, &cpu_fields::family}, {"stepping", nullptr, &cpu_fields::stepping},
    {"model", "name", &cpu_fields::model},
};

bool rule_matches(const field_rule& rule, const std::string& line) {
    if (line.find(rule.key) == std::string::npos) return false;
    return rule.excluded == nullptr || line.find(rule.excluded) == std::string::npos;
}

// A field is only tried while it is still empty, so the first non-empty value
// wins: on a machine with several processors that is the first one's block,
// and a line with an empty value leaves the field open for a later line.
void take_line(cpu_fields& fields, const std::string& line) {
    for (const field_rule& rule : field_rules) {
        std::string& field = fields.*rule.field;
        if (field.empty() && rule_matches(rule, line)) field = get_cpuinfo_field_value(line);
    }
}

bool all_filled(const cpu_fields& fields) {
    for (const field_rule& rule : field_rules)
        if ((fields.*rule.field).empty()) return false;
    return true;
}

// The whole listing is read, but it is cut into lines only while a field is
// still open: the kernel repeats a block of some 1.5 KB for every processor,
// and once the first block has filled every field no later line can change
// one, so the remaining blocks are read in large chunks and dropped.
cpu_fields read_cpu_fields() {
    cpu_fields fields;
    // Close-on-exec, like the scan's socket: another thread may start a program meanwhile.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> listing(std::fopen(cpuinfo_path, "re"),
                                                                  std::fclose);
    if (!listing) return fields;
    const std::unique_ptr<char[]> chunk(new char[chunk_size]);
    std::string line;  // the start of a line that ends in a later chunk
    size_t got;
    while ((got = std::fread(chunk.get(), 1, chunk_size, listing.get())) > 0) {
        const char* at = chunk.get();
        const char* const end = at + got;
        while (at < end && !all_filled(fields)) {
            const char* const line_end =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            if (!line_end) {
                line.append(at, end);
                break;
            }
            line.append(at, line_end);
            take_line(fields, line);
            line.clear();
            at = line_end + 1;
        }
    }
    take_line(fields, line);  // a last line without a line feed
    return fields;
}

}  // namespace

std::string get_cpuinfo() {
    cpu_fields fields = read_cpu_fields();
    std::string caption = fields.vendor + " Family " + fields.family + " Model " + fields.model +
                          " Stepping " + fields.stepping;
    return cpu_record(caption, fields.model_name);
}

// The kernel writes "key<tabs>: value"; the value starts two characters after
// the last colon. A line without a colon has no value part.
std::string get_cpuinfo_field_value(const std::string& line) {
    size_t colon = line.rfind(':');
    if (colon == std::string::npos || line.size() - colon < 2) return {};
    return line.substr(colon + 2);
}
