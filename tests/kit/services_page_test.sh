#!/usr/bin/env bash
# The services page has an entry (".TP" then ".B NAME") for each service of
# the export list with error, by its function name, and for nothing else.
#   services_page_test.sh PAGE EXPORT_LIST_WITH_ERROR
set -euo pipefail
page=$1 list=$2
listed=$(sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$list" | c++filt | sed -e 's/(.*//' -e 's/\[abi:[a-z0-9]*\]//' | LC_ALL=C sort)
entries=$(awk 'previous == ".TP" && $1 == ".B" { print $2 } { previous = $0 }' "$page" | LC_ALL=C sort)
if [ "$listed" != "$entries" ]; then
  echo "the page's entries differ from the services of $(basename "$list") (< list, > page):"
  diff <(echo "$listed") <(echo "$entries") | grep '^[<>]'
  exit 1
fi
echo "services_page_test.sh: an entry for each of the $(echo "$listed" | wc -l) services"
