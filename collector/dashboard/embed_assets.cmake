# Writes page_assets.cpp: each of the page's files (all UTF-8 text) as a byte array, with the
# path it is served at and its type. Run at build time, so an edit of a file
# rebuilds the program. The script's "@CSV_FORMULA_LEADS@" becomes the report's
# csv_formula_leads literal (its escapes mean the same in JavaScript).
#   cmake -DSOURCE_DIR=... -DFORMATS_HEADER=... -DOUTPUT=... -P embed_assets.cmake
file(STRINGS ${FORMATS_HEADER} leads_line REGEX "csv_formula_leads = \"")
string(REGEX MATCH "\"[^\"]+\"" formula_leads "${leads_line}")
if(NOT formula_leads)
  message(FATAL_ERROR "no csv_formula_leads literal in ${FORMATS_HEADER}")
endif()
set(staged_dir ${OUTPUT}.d)
file(MAKE_DIRECTORY ${staged_dir})
set(assets
  "index.html|/|text/html"
  "dashboard.js|/dashboard.js|text/javascript"
  "dashboard.css|/dashboard.css|text/css")

set(arrays "")
set(rows "")
set(index 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" parts "${asset}")
  list(GET parts 0 file)
  list(GET parts 1 path)
  list(GET parts 2 type)
  file(READ ${SOURCE_DIR}/${file} text)
  string(REPLACE "\"@CSV_FORMULA_LEADS@\"" "${formula_leads}" text "${text}")
  file(WRITE ${staged_dir}/${file} "${text}")
  file(READ ${staged_dir}/${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char asset_${index}[] = {${bytes}0};\n")
  string(APPEND rows "    {\"${path}\", \"${type}; charset=utf-8\", {reinterpret_cast<const char*>(asset_${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT}.new "// Made by embed_assets.cmake from the files beside it; not edited by hand.
#include \"collector/dashboard/page_assets.h\"

namespace userstat_collector {

namespace {
${arrays}}  // namespace

const page_asset page_assets[] = {
${rows}};
const std::size_t page_asset_count = sizeof page_assets / sizeof page_assets[0];

}  // namespace userstat_collector
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
