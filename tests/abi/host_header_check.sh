#!/usr/bin/env bash
# Compares the host header's declarations with what the plug-in binds and
# exports, by linker name:
# - PROBE (an object or archive that takes the address of every declared
#   function) refers to each by the name its declaration gives;
# - every such name is either a service the plug-in leaves undefined or a
#   function it exports, and every service it leaves undefined and every
#   C-linkage function it exports is declared;
# - the export list holds exactly the services the plug-in binds other than
#   error, and the list with error exactly all of them.
# Symbols of the C and C++ runtime (versioned, or weak) are not the host's,
# except error, which the C library defines too.
#   host_header_check.sh PROBE PLUGIN EXPORT_LIST EXPORT_LIST_WITH_ERROR
set -euo pipefail
probe=$1 plugin=$2 export_list=$3 export_list_with_error=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/failure_count.sh
. "$(dirname "$0")/../../scripts/failure_count.sh"
sorted() { LC_ALL=C sort -u; }
# The name followed by its demangled form, for the messages.
named() { printf '%s (%s)' "$1" "$(c++filt "$1")"; }

# The position-independent code of a 32-bit object refers to the GOT itself.
nm --undefined-only "$probe" | awk '$1 == "U" { print $2 }' | grep -vx '_GLOBAL_OFFSET_TABLE_' |
  sorted >"$work/declared"
nm -D --defined-only "$plugin" | awk '$2 == "T" { print $3 }' | sorted >"$work/exported"
# Undefined names without their symbol versions: a runtime symbol is kept only
# when the header declares its name.
nm -D --undefined-only "$plugin" | awk '$1 == "U" { print $2 }' | while IFS= read -r symbol; do
  name=${symbol%%@*}
  if [ "$name" = "$symbol" ] || grep -qxF "$name" "$work/declared"; then echo "$name"; fi
done | sorted >"$work/needed"

while IFS= read -r name; do
  grep -qxF "$name" "$work/needed" || grep -qxF "$name" "$work/exported" ||
    fail "the header declares $(named "$name"), which the plug-in neither needs nor exports"
done <"$work/declared"
while IFS= read -r name; do
  grep -qxF "$name" "$work/declared" || fail "the plug-in needs $(named "$name"), which the header does not declare"
done <"$work/needed"
while IFS= read -r name; do
  case $name in _Z*) continue ;; esac
  grep -qxF "$name" "$work/declared" || fail "the plug-in exports $name with C linkage, which the header does not declare"
done <"$work/exported"

# The services the plug-in binds, against each list.
cp "$work/needed" "$work/services"
grep -vx error "$work/services" >"$work/services_without_error" || true
listed() { sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$1" | sorted; }
for pair in "$export_list:services_without_error" "$export_list_with_error:services"; do
  list=${pair%:*} expected=$work/${pair##*:}
  listed "$list" >"$work/listed"
  if ! diff -q "$expected" "$work/listed" >/dev/null; then
    fail "$(basename "$list") differs from the services the plug-in binds (< plug-in, > list):"
    diff "$expected" "$work/listed" | grep '^[<>]' || true
  fi
done

end_if_failed host_header_check.sh disagreements
echo "the header declares the $(wc -l <"$work/services") services the plug-in binds and its entry point;" \
  "both export lists agree"
