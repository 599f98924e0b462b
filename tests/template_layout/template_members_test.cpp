// The layout a pair of templates gives: each value's member in the posted
// document, for the shipped layout, the nested one, and templates that
// cannot be read.
#include "template_layout/template_members.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using userstat_template_layout::analyse_layout;
using userstat_template_layout::layout_analysis;
using userstat_template_layout::path_text;

layout_analysis layout_of(const std::string& folder) {
    return analyse_layout(read_file(folder + "/message_template.json"),
                          read_file(folder + "/payload_template.json"));
}

// "key=path" for every value, in order, "key=" for one no member holds.
std::vector<std::string> listed(const layout_analysis& layout) {
    std::vector<std::string> lines;
    for (const auto& member : layout.members) lines.push_back(member.key + "=" + path_text(member.path));
    return lines;
}

TEST(TemplateMembers, the_shipped_and_the_nested_layouts_place_every_value) {
    struct row {
        const char* folder;
        std::vector<std::string> members;
    };
    const row cases[] = {
        {"",
         {"product_name=message.product_name",
          "mode=message.mode",
          "install_status=message.install_status",
          "installer_mode=message.installer_mode",
          "ui_mode=message.ui_mode",
          "lang=message.lang",
          "machine_code=message.machine_code",
          "cpu_info=message.cpu_info",
          "current_dialog=message.current_dialog",
          "visited_dialogs=message.visited_dialogs",
          "units_retcodes=message.units_retcodes",
          "prereqs=message.prereqs",
          "install_time=message.install_time",
          "download_time=message.download_time",
          "integration_type=message.eclipse_integration_type",
          "timestamp=timestamp",
          "product_name=product_name",
          "action=action",
          "suite_version=suite_version",
          "platform=platform",
          "platform_details=platform_details",
          "arch_bits=arch_bits",
          "source=source",
          "installed_products=installed_products",
          "message=message"}},
        // The nested message leaves its product name out with %.0s.
        {"/nested",
         {"product_name=",
          "mode=installation.run.mode",
          "install_status=installation.run.status",
          "installer_mode=installation.run.installer",
          "ui_mode=installation.run.interface",
          "lang=installation.run.language",
          "machine_code=installation.machine.code",
          "cpu_info=installation.machine.cpu",
          "current_dialog=installation.dialogs.current",
          "visited_dialogs=installation.dialogs.visited",
          "units_retcodes=installation.units",
          "prereqs=installation.prerequisites",
          "install_time=installation.seconds.install",
          "download_time=installation.seconds.download",
          "integration_type=installation.eclipse",
          "timestamp=sent_at",
          "product_name=product.name",
          "action=product.action",
          "suite_version=product.version",
          "platform=platform.family",
          "platform_details=platform.details",
          "arch_bits=platform.bits",
          "source=network",
          "installed_products=installed",
          "message=installation"}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.folder);
        const layout_analysis layout = layout_of(std::string(EXAMPLES_DIR) + c.folder);
        EXPECT_EQ(layout.error, "");
        EXPECT_EQ(listed(layout), c.members);
    }
}

TEST(TemplateMembers, arrays_numbers_and_widths_keep_their_place) {
    const layout_analysis layout =
        analyse_layout("{\"list\": [\"%s\", {\"deep\": %5s}], \"n\": %s.5, \"cut\": \"%.3s\"}",
                       "{\"at\": %lu%.0s%.0s%.0s%.0s%.0s%.0s%.0s%.0s, \"data\": [1, %s]}");
    EXPECT_EQ(layout.error, "");
    const std::vector<std::string> lines = listed(layout);
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[0], "product_name=data[1].list[0]");
    EXPECT_EQ(lines[1], "mode=data[1].list[1].deep");
    EXPECT_EQ(lines[2], "install_status=data[1].n");
    // Three bytes of the value cannot be told from any other three digits.
    EXPECT_EQ(lines[3], "installer_mode=");
    EXPECT_EQ(lines[15], "timestamp=at");
    EXPECT_EQ(lines[16], "product_name=");
    EXPECT_EQ(lines[24], "message=data[1]");
}

TEST(TemplateMembers, templates_that_give_no_layout_say_why) {
    struct row {
        const char* name;
        std::string message;
        std::string payload;
        std::string error_start;
        std::string payload_path;  // of the payload's product name, when it can still be traced
    };
    const row cases[] = {
        {"a refused form", "{\"a\": \"%x\"}", "{\"t\": %d, \"p\": \"%s\"}", "the message template: ", ""},
        {"text for the timestamp", "{}", "{\"t\": \"%s\"}", "the payload template: ", ""},
        {"the message in quotes", "{\n\"a\": \"%s\"}",
         "{\"t\": %d, \"p\": \"%s\", \"m\": \"%.0s%.0s%.0s%.0s%.0s%.0s%.0s%s\"}",
         "the document does not give JSON, at byte ", "p"},
        {"a missing comma", "{}", "{\"t\": %d \"p\": \"%s\"}",
         "the payload template does not give JSON, at byte 15: ", ""},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        const layout_analysis layout = analyse_layout(c.message, c.payload);
        EXPECT_EQ(layout.error.rfind(c.error_start, 0), 0u) << layout.error;
        ASSERT_EQ(layout.members.size(), 25u);
        EXPECT_EQ(path_text(layout.members[16].path), c.payload_path);
    }
}

}  // namespace
