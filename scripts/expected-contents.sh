#!/usr/bin/env bash
# Prints what a package or an installed tree must hold, one "MODE PATH" line
# each (links "MODE PATH -> TARGET"), from its list in packaging/contents/.
# Each NAME=VALUE given replaces @NAME@; a line "@GUIDES@ FOLDER/" stands for
# the guides (docs/*.md of this source tree, and the pictures docs/*.png) in FOLDER, and for nothing when
# there are none.
#   scripts/expected-contents.sh LIST [NAME=VALUE]...
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
list=$1
shift
replace=(-e 's/^$//')
for pair in "$@"; do
  replace+=(-e "s|@${pair%%=*}@|${pair#*=}|g")
done
while IFS= read -r line; do
  case $line in
    "@GUIDES@ "*)
      folder=${line#"@GUIDES@ "}
      guides=$({ find "$source_dir/docs" -maxdepth 1 -type f \( -name '*.md' -o -name '*.png' \) -printf '%f\n' 2>/dev/null || true; } |
        LC_ALL=C sort)
      if [ -n "$guides" ]; then
        echo "drwxr-xr-x $folder"
        while IFS= read -r guide; do echo "-rw-r--r-- $folder$guide"; done <<<"$guides"
      fi
      ;;
    *) echo "$line" ;;
  esac
done < <(sed "${replace[@]}" "$list")
