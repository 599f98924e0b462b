// The processor description record, read from the kernel's processor listing.
#include "machine/cpu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Closes the listing's descriptor once.
struct descriptor_owner {
    int descriptor;
    ~descriptor_owner() {
        if (descriptor >= 0) close(descriptor);
    }
};

// The next piece of the listing; 0 at its end, and also when it cannot be
// read now: a pipe whose writer waits is passed over rather than waited on.
size_t read_piece(int descriptor, char* into, size_t size) {
    for (;;) {
        const ssize_t got = read(descriptor, into, size);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return 0;
    }
}

// The listing is read up to cpu_listing_read_cap, but it is cut into lines
// only while a field is still open: the kernel repeats a block of some 1.5 KB
// for every processor, and once the first block has filled every field no
// later line can change one, so the remaining blocks are read in large chunks
// and dropped. A line keeps at most cpu_listing_line_cap bytes and the rest
// of it is passed over, so whatever stands in place of the listing (a FIFO,
// a gigabyte without a line feed) costs little memory and no waiting.
cpu_fields read_cpu_fields() {
    cpu_fields fields;
    // Close-on-exec, like the scan's socket: another thread may start a
    // program meanwhile. Non-blocking, so that a FIFO without a writer opens
    // and reads as empty.
    const descriptor_owner listing{open(cpuinfo_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (listing.descriptor < 0) return fields;
    const std::unique_ptr<char[]> chunk(new char[chunk_size]);
    std::string line;       // the start of a line that ends in a later chunk
    bool line_cut = false;  // the line reached the cap; the rest of it is passed over
    size_t total = 0;
    while (total < cpu_listing_read_cap) {
        const size_t got =
            read_piece(listing.descriptor, chunk.get(), std::min(chunk_size, cpu_listing_read_cap - total));
        if (got == 0) break;
        total += got;
        const char* at = chunk.get();
        const char* const end = at + got;
        while (at < end && !all_filled(fields)) {
            const char* const line_end =
                static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            const char* const piece_end = line_end ? line_end : end;
            if (!line_cut) {
                const size_t room = cpu_listing_line_cap - line.size();
                const size_t piece = static_cast<size_t>(piece_end - at);
                line.append(at, std::min(piece, room));
                line_cut = piece > room;
            }
            if (!line_end) break;
            take_line(fields, line);
            line.clear();
            line_cut = false;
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
