/*
 * Writes the collector's counts as one text, family by family: a HELP and TYPE header, then that
 * family's samples. Counters and histograms without labels come from tables of member pointers,
 * while the labelled families are written out by hand. Values are read one after another with no
 * common lock, so a text made under traffic is not a snapshot of a single instant. The name prefix
 * is added in the two lowest helpers, so callers pass bare names.
 */
#include "collector/metrics/exposition.h"

#include <charconv>

namespace userstat_collector {
namespace {

const std::string prefix = "userstat_collector_";

// The shortest decimal that reads back as the same double, without an
// exponent: "0.0005", "10".
std::string number(double value) {
    // 512 characters hold any finite double in fixed form: the largest has 309 digits before the
    // point, and the smallest need fewer than 330 characters. That is why the result's error code
    // is not looked at.
    char text[512];
    auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, written.ptr);
}

// A label's value: backslash, quote and line end escaped.
std::string label_value(const std::string& text) {
    // An unescaped quote or line end would close the label or the sample early and spoil the text
    // for the scraper.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Must come once per family, before its samples. A histogram's header takes the bare name, without
// _bucket, _sum or _count.
void family(std::string& out, const std::string& name, const char* type, const char* help) {
    out += "# HELP " + prefix + name + " " + help + "\n# TYPE " + prefix + name + " " + type + "\n";
}

// `labels` is already formatted as name="value" pairs, with the values escaped by the caller; when
// it is empty the braces are left out.
void sample(std::string& out, const std::string& name, const std::string& labels, const std::string& value) {
    out += prefix + name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
}

// The pointer to member lets one loop read every plain counter: a new one needs its field and a
// row here.
struct counter_row {
    const char* name;
    const char* help;
    const counter collector_metrics::*member;
};

const counter_row counter_rows[] = {
    {"documents_stored_total", "Documents stored for the first time.", &collector_metrics::documents_stored},
    {"repeats_total", "Posts of a document already stored, counted and not stored again.",
     &collector_metrics::repeats},
    {"bodies_not_json_total", "Posts stored whose body is not JSON, kept as they came.",
     &collector_metrics::bodies_not_json},
};

struct histogram_row {
    const char* name;
    const char* help;
    const histogram collector_metrics::*member;
};

const histogram_row histogram_rows[] = {
    {"group_posts", "Posts in each group that the writer committed in one transaction.",
     &collector_metrics::group_posts},
    {"commit_seconds", "Time of each group's transaction, from its first statement to its commit.",
     &collector_metrics::commit_seconds},
    {"sync_seconds",
     "Time of each sync that makes committed groups durable (SQLite's WAL; "
     "a PostgreSQL commit is durable within its own time).",
     &collector_metrics::sync_seconds},
};

// Expects `cumulative` to be one longer than the bounds. For group_posts after groups of 1, 3 and
// 3000 posts, le="1" and le="2" give 1, le="5" up to le="2000" give 2, and +Inf and _count both
// give 3, with a sum of 3004.
void histogram_samples(std::string& out, const std::string& name, const histogram::reading& read) {
    for (std::size_t i = 0; i < read.upper_bounds.size(); ++i)
        sample(out, name + "_bucket", "le=\"" + number(read.upper_bounds[i]) + "\"",
               std::to_string(read.cumulative[i]));
    sample(out, name + "_bucket", "le=\"+Inf\"", std::to_string(read.cumulative.back()));
    sample(out, name + "_sum", "", number(read.sum));
    sample(out, name + "_count", "", std::to_string(read.cumulative.back()));
}

}  // namespace

std::string exposition_text(const collector_metrics& counts, const std::string& version) {
    std::string out;
    // The value is a constant 1; the information is in the label.
    family(out, "build_info", "gauge", "The collector's version, as its label.");
    sample(out, "build_info", "version=\"" + label_value(version) + "\"", "1");

    // Both loops below use this one list, whose shared pointers keep the tables alive even if a
    // server is replaced meanwhile.
    auto servers = counts.servers();
    family(out, "requests_total", "counter", "Requests answered, by server, path and status.");
    for (const auto& server : servers)
        for (const auto& row : server->rows())
            sample(out, "requests_total",
                   "server=\"" + label_value(server->server()) + "\",path=\"" + label_value(row.path) +
                       "\",status=\"" + std::to_string(row.status) + "\"",
                   std::to_string(row.count));
    // A second pass over the servers, because the samples of one family must stand together under
    // their header.
    family(out, "connections_open", "gauge", "Connections open, by server.");
    for (const auto& server : servers)
        sample(out, "connections_open", "server=\"" + label_value(server->server()) + "\"",
               std::to_string(server->connections_open.value()));

    for (const counter_row& row : counter_rows) {
        family(out, row.name, "counter", row.help);
        sample(out, row.name, "", std::to_string((counts.*row.member).value()));
    }
    family(out, "store_errors_total", "counter",
           "Faults of the store, by kind: unavailable (a write or a connection it could not take now), "
           "refused (a document refused for its data), failed (opened but not made ready for writing), read "
           "(a dashboard report it could not give).");
    // Walks the enum by number, so kinds must run from 0 without gaps up to store_error_kinds;
    // kinds with no faults are still written, as 0.
    for (std::size_t kind = 0; kind < store_error_kinds; ++kind)
        sample(out, "store_errors_total",
               std::string("kind=\"") + store_error_name(static_cast<store_error>(kind)) + "\"",
               std::to_string(counts.store_errors[kind].value()));
    family(out, "uncounted_documents", "gauge",
           "Documents stored but not yet in the count tables (reports add them from the documents), as the "
           "follower's last batch left them.");
    sample(out, "uncounted_documents", "", std::to_string(counts.uncounted_documents.value()));
    for (const histogram_row& row : histogram_rows) {
        family(out, row.name, "histogram", row.help);
        histogram_samples(out, row.name, (counts.*row.member).read());
    }
    return out;
}

}  // namespace userstat_collector
