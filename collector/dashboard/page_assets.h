// The page's own files, built into the program so that what is served is
// what was tested, whatever is installed beside it.
#pragma once

#include <cstddef>
#include <string_view>

namespace userstat_collector {

struct page_asset {
    const char* path;
    const char* content_type;
    std::string_view body;
};

extern const page_asset page_assets[];
extern const std::size_t page_asset_count;

}  // namespace userstat_collector
