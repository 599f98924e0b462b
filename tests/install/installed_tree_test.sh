#!/usr/bin/env bash
# cmake --install of this build into a fresh prefix gives exactly the files of
# packaging/contents/tree.list, and the installed host, moved to another
# folder, loads the installed plug-in by default and posts the example
# document to its receiver. The run needs a private network namespace (root);
# without one the test is skipped.
#   installed_tree_test.sh SOURCE_DIR BUILD_DIR TRIPLET VERSION
set -euo pipefail
source_dir=$1 build=$2 triplet=$3 version=$4
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix/userstat" >/dev/null
(cd "$work/prefix" &&
  find userstat \( -type d -printf '%M %p/\n' \) -o \( -type l -printf '%M %p -> %l\n' \) -o -printf '%M %p\n') |
  LC_ALL=C sort >"$work/installed"
"$source_dir/scripts/expected-contents.sh" "$source_dir/packaging/contents/tree.list" TOP=userstat \
  TRIPLET="$triplet" | LC_ALL=C sort >"$work/expected"
if ! diff -u "$work/expected" "$work/installed"; then
  echo "FAIL: the installed tree differs from packaging/contents/tree.list (- expected, + installed)"
  exit 1
fi

mv "$work/prefix/userstat" "$work/moved"
program=$work/moved/bin/userstat-host
plugin=$work/moved/lib/$triplet/userstat/libuserstat.so
examples=$work/moved/share/userstat/examples
said=$("$program" --version)
if [ "$said" != "userstat-host $version" ]; then
  echo "FAIL: --version says '$said', not 'userstat-host $version'"
  exit 1
fi

if ! unshare --net true 2>/dev/null; then
  echo "skipped: running the moved host needs a private network namespace (root)"
  exit 77
fi
status=0
TMPDIR=$work unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$program" --serve \
  --templates "$examples" --vars "$examples/gui-success.vars" --log "$work/install.log" >"$work/out" || status=$?
cat "$work/out"
[ "$status" -eq 0 ] || { echo "FAIL: the moved host exited with $status"; exit 1; }
grep -qxF "userstat-host: calling send_user_stat from $plugin" "$work/out" ||
  { echo "FAIL: the moved host did not load $plugin"; exit 1; }
if ! grep -qx 'received 1 request' "$work/out" || ! grep -qx 'JSON: valid' "$work/out"; then
  echo "FAIL: the receiver did not get one valid JSON document"
  exit 1
fi
echo "the moved tree works: $plugin loaded by default, one valid document received"
