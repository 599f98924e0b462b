#!/usr/bin/env bash
# Checks each libuserstat.so given (built or packaged, stripped or not) against
# the binary interface that installers rely on: it defines exactly the
# interface's functions, needs no C library, C++ library or C++ ABI version
# newer than the oldest distribution it loads on (those whose libstdc++ comes
# from GCC 5 or later), and needs no library beyond the C and C++ runtime.
# Prints one line per fault and exits 1 when there is any.
#   scripts/check-floor.sh LIBRARY...
set -euo pipefail

# The interface's functions, one a line, as plugin/exports.map lists them for
# the linker: the exact typed names written with std::string short, and
# make_string by name only, since its argument list may change.
std_string='std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >'
export_map="$(dirname "$0")/../plugin/exports.map"
expected_exports=$(sed -nE -e 's/^ *"(.*)";$/\1/p' -e 's/^ *([A-Za-z_][A-Za-z0-9_]*)\*?;$/\1/p' "$export_map" |
    awk -v s="$std_string" '{ gsub(s, "std::string"); print }')

# The newest symbol version allowed from each runtime library: glibc 2.17,
# and the libstdc++ and libgcc_s of GCC 5.
newest_allowed='GLIBC 2.17
GLIBCXX 3.4.21
CXXABI 1.3.9
GCC 4.8.0'

allowed_needed='libc.so.6 libstdc++.so.6 libgcc_s.so.1 libm.so.6'
required_needed='libc.so.6 libstdc++.so.6 libgcc_s.so.1'

newer_than() {  # true when version $1 sorts after version $2
    [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

check_library() {
    local library=$1 faults=0 kind name symbol version prefix number limit

    # Exports: every defined dynamic symbol is a function of the interface,
    # and every function of the interface is there exactly once.
    local exports
    exports=$(nm -D --defined-only "$library" | awk '{print $2, $3}' | c++filt |
        awk -v s="$std_string" '{ kind = $1; $1 = ""; sub(/^ /, ""); gsub(s, "std::string"); print kind "\t" $0 }')
    local seen_names=''
    while IFS=$'\t' read -r kind symbol; do
        [ -n "$symbol" ] || continue
        name=$symbol
        case $symbol in make_string\(*) name=make_string ;; esac
        if ! grep -qxF -- "$name" <<<"$expected_exports"; then
            echo "$library: exports a symbol outside the interface: $symbol"
            faults=1
        elif [ "$kind" != T ]; then
            echo "$library: exports $symbol as a symbol of kind $kind, not a function"
            faults=1
        fi
        seen_names+="$name"$'\n'
    done <<<"$exports"
    while IFS= read -r name; do
        case $(grep -cxF -- "$name" <<<"$seen_names" || true) in
            1) ;;
            0) echo "$library: does not export $name"; faults=1 ;;
            *) echo "$library: exports $name more than once"; faults=1 ;;
        esac
    done <<<"$expected_exports"

    # Version needs: the newest version each runtime library must provide.
    local needs
    needs=$(objdump -p "$library" | awk '
        /^Version References:/ { inside = 1; next }
        inside && /^[^ ]/ { inside = 0 }
        inside && /required from/ { from = $3; sub(/:$/, "", from); next }
        inside && NF == 4 { print from, $4 }')
    while read -r from version; do
        [ -n "$version" ] || continue
        prefix=${version%%_*}
        number=${version#*_}
        limit=$(awk -v p="$prefix" '$1 == p {print $2}' <<<"$newest_allowed")
        if [ -z "$limit" ] || [ "$prefix" = "$version" ]; then
            echo "$library: needs the unknown symbol version $version from $from"
            faults=1
        elif newer_than "$number" "$limit"; then
            local users
            users=$(objdump -T "$library" | awk -v v="$version" '$0 ~ "[ (]" v "[ )]" {print $NF}' |
                c++filt | sort -u | paste -sd ' ' -)
            echo "$library: needs $version from $from (newest allowed: ${prefix}_$limit), for: $users"
            faults=1
        fi
    done <<<"$needs"

    # Libraries needed: the C and C++ runtime, nothing else.
    local needed
    needed=$(objdump -p "$library" | awk '$1 == "NEEDED" {print $2}')
    while read -r name; do
        [ -n "$name" ] || continue
        if ! grep -qxF -- "$name" <<<"${allowed_needed// /$'\n'}"; then
            echo "$library: needs the library $name"
            faults=1
        fi
    done <<<"$needed"
    for name in $required_needed; do
        if ! grep -qxF -- "$name" <<<"$needed"; then
            echo "$library: does not name $name among the libraries it needs"
            faults=1
        fi
    done

    if [ "$faults" -eq 0 ]; then
        echo "$library: exports, symbol versions and needed libraries are within the floor"
    fi
    return "$faults"
}

[ $# -gt 0 ] || { echo "usage: $0 LIBRARY..." >&2; exit 2; }
status=0
for library in "$@"; do
    if [ ! -f "$library" ]; then
        echo "$library: no such file"
        status=1
        continue
    fi
    check_library "$library" || status=1
done
exit "$status"
