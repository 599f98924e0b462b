// Fills a store with generated installations for the collector's bench:
// documents as the example templates give them, spread over a year, three
// products, five versions and the usual outcomes, written in groups as the
// collector writes them, and counted.
//   collector_fill DB COUNT [SEED]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "collector/document/prepared_document.h"
#include "collector/layout/layout.h"
#include "collector/store/count_follower.h"
#include "collector/store/write_group.h"
#include "message/make_string.h"
#include "template_layout/shipped_layout.h"

using namespace userstat_collector;

namespace {

int store_failed(const std::string& why) {
    std::fprintf(stderr, "collector_fill: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: collector_fill DB COUNT [SEED]\n");
        return 2;
    }
    const std::string where = argv[1];
    const long count = std::atol(argv[2]);
    std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const std::vector<std::string> products = {"Kova Studio 2026", "Kova Compiler", "Kova Tools"};
    const std::vector<std::string> versions = {"2026.1.0", "2026.1.1", "2026.2.0", "2025.3.4", "2026.3.0"};
    const std::vector<std::string> outcomes = {"success", "success", "success", "success",
                                               "fail",    "cancel",  "NA"};
    const std::vector<std::string> dialogs = {"welcome", "license", "components", "location", "progress"};
    const std::vector<std::string> langs = {"en_US", "de_DE", "ja_JP", "fr_FR", "zh_CN"};
    const std::vector<std::string> unit_codes = {"0", "3", "7", "12"};
    const layout shipped = shipped_layout();

    store_outcome<std::unique_ptr<database>> opened = open_database(where);
    if (!opened) return store_failed(opened.error);
    database& db = **opened.value;
    const long group_size = 1000;
    for (long done = 0; done < count;) {
        std::vector<prepared_document> documents;
        for (long i = 0; i < group_size && done < count; ++i, ++done) {
            std::string code(4, 'A');
            for (char& c : code) c = static_cast<char>('A' + random() % 26);
            if (random() % 5 == 0) code = "4VQK";
            std::string outcome = pick(outcomes);
            std::vector<fill_value> message = {
                pick(products), "install", outcome, random() % 2 ? "online" : "offline",
                random() % 4 ? "gui" : "silent", pick(langs), code,
                // The processor's name, which nothing counts, makes each body
                // unique: a unique value in a counted member would give the
                // count tables one row per document, as no real fleet does.
                R"({\"Caption\":\"GenuineIntel Family 6 Model 85 Stepping 7\",\"Name\":\"Xeon )" +
                    std::to_string(done) + R"(\",\"Arch\":\"NA\"})",
                outcome == "success" ? "finish" : pick(dialogs), "welcome,license,components",
                outcome == "fail" ? "kcc:0,kmx:" + pick(unit_codes) + ",kdb:0" : "kcc:0,kmx:0,kdb:0",
                random() % 20 ? "disk_space:ok,32bit_libs:ok" : "disk_space:low,32bit_libs:missing",
                std::to_string(30 + random() % 900), std::to_string(1 + random() % 300), "none"};
            std::string message_text =
                make_string(userstat_template_layout::shipped_message_template, message);
            std::vector<fill_value> payload = {
                // In day order, as a live collector receives them.
                static_cast<std::time_t>(1767225600 + done * (365L * 86400) / count +
                                         static_cast<long>(random() % 600)),
                pick(products),
                "install",
                pick(versions),
                "linux",
                "Debian GNU\\/Linux 12\\n",
                random() % 10 ? "64" : "32",
                random() % 3 ? "external" : "internal",
                "kcc;kmx;",
                message_text};
            documents.push_back(
                prepare_document(make_string(userstat_template_layout::shipped_payload_template, payload),
                                 1798761600, shipped));
        }
        std::vector<const prepared_document*> group;
        for (const auto& d : documents) group.push_back(&d);
        if (store_outcome<group_result> written = write_group(db, group); !written)
            return store_failed(written.error);
        // Counted as it goes, as the collector's writer counts between
        // groups, so that the filled store has no tail to speak of.
        if (store_outcome<std::size_t> counted = count_all(db); !counted) return store_failed(counted.error);
    }
    return 0;
}
