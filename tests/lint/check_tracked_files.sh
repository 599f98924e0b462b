#!/usr/bin/env bash
# Runs a checker over the files that git tracks in the source tree and that
# match the patterns, so that a new file is checked without a list to update.
# Outside a git checkout there is nothing to ask, and the test is skipped.
#   check_tracked_files.sh SOURCE_DIR PATTERN... -- COMMAND [ARG]...
set -euo pipefail
source_dir=$1
shift
patterns=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  patterns+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: $0 SOURCE_DIR PATTERN... -- COMMAND [ARG]..." >&2; exit 2; }
shift

if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $source_dir is no git checkout"
  exit 77
fi
cd "$source_dir"
mapfile -d '' files < <(git ls-files -z -- "${patterns[@]}")
[ ${#files[@]} -gt 0 ] || { echo "no tracked file matches ${patterns[*]}" >&2; exit 1; }
"$@" "${files[@]}"
echo "checked ${#files[@]} files"
