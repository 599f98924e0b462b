#!/usr/bin/env bash
# What an integrator does with the kit: install this build into a fresh
# prefix, build both sample hosts from the installed sources through
# find_package and through pkg-config, and run each one. Every sample must
# load the installed plug-in, export exactly the services of the installed
# list, and post a JSON document that holds the variables it was given to a
# receiver on a loopback port. The runs need a private network namespace
# (root); without one the test is skipped after the builds.
#   sample_hosts_test.sh SOURCE_DIR BUILD_DIR TRIPLET MACHINE_FLAG WITH_RECEIVER
set -euo pipefail
source_dir=$1 build=$2 triplet=$3 machine_flag=$4 with_receiver=$5
# shellcheck source=tests/kit/installed_kit.sh
. "$source_dir/tests/kit/installed_kit.sh"
samples=$prefix/share/userstat/examples/hosts
plugin=$prefix/lib/$triplet/userstat/libuserstat.so

echo "=== find_package"
cmake -S "$samples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$machine_flag" \
  -DCMAKE_CXX_FLAGS="$machine_flag" -DCMAKE_LIBRARY_ARCHITECTURE="$triplet" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; exit 1; }
found=$(sed -n 's/^userstat_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
[ "$found" = "$prefix/lib/$triplet/cmake/userstat" ] || fail "find_package found $found, not the prefix's $triplet files"
cmake --build "$work/cmake" >"$work/cmake-build.log" 2>&1 || { cat "$work/cmake-build.log"; exit 1; }

echo "=== pkg-config"
cp -r "$samples" "$work/pkg-config"
PKG_CONFIG_LIBDIR=$prefix/lib/$triplet/pkgconfig make -C "$work/pkg-config" CFLAGS="-O2 $machine_flag" \
  CXXFLAGS="-O2 $machine_flag" LDFLAGS="$machine_flag" >"$work/make.log" 2>&1 || { cat "$work/make.log"; exit 1; }

# The services as the installed list names them, sorted.
sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$prefix/lib/$triplet/userstat/host-exports.list" |
  LC_ALL=C sort >"$work/listed"
[ "$(wc -l <"$work/listed")" -eq 12 ] || fail "the installed export list names $(wc -l <"$work/listed") services, not 12"

# The plug-in each route builds the samples to load: find_package gives the
# path plainly, pkg-config relative to the .pc file.
pkg_config_plugin=$(PKG_CONFIG_LIBDIR=$prefix/lib/$triplet/pkgconfig pkg-config --variable=plugin userstat)
for package in userstat userstat-c; do
  named=$(PKG_CONFIG_LIBDIR=$prefix/lib/$triplet/pkgconfig pkg-config --variable=plugin "$package")
  if [ -z "$named" ] || [ "$(realpath "$named")" != "$plugin" ]; then
    fail "$package.pc's plugin variable '$named' is not the installed plug-in $plugin"
  fi
done
declare -A route_plugin=([cmake]=$plugin [pkg-config]=$pkg_config_plugin)

samples_built=()
for route in cmake pkg-config; do
  for sample in cpp_host c_host; do
    program=$work/$route/$sample
    [ -x "$program" ] || { fail "$route did not build $sample"; continue; }
    samples_built+=("$program")
    nm -D --defined-only "$program" | awk '$2 ~ /^[TW]$/ { print $3 }' | LC_ALL=C sort >"$work/exported"
    diff -u "$work/listed" "$work/exported" >/dev/null ||
      fail "$route $sample exports other symbols than the installed list: $(diff "$work/listed" "$work/exported" | grep '^[<>]' | paste -sd ' ' -)"
    grep -qaF "${route_plugin[$route]}" "$program" ||
      fail "$route $sample does not name the installed plug-in ${route_plugin[$route]}"
  done
  # The C++ sample carries its own C++ runtime; the C one needs the shared one for the adapter.
  if readelf -d "$work/$route/cpp_host" | grep -q 'NEEDED.*libstdc++'; then
    fail "$route cpp_host needs libstdc++.so although it is linked with -static-libstdc++"
  fi
done

if ! unshare --net true 2>/dev/null; then
  echo "skipped: running the samples needs a private network namespace (root)"
  exit 77
fi

echo "=== runs"
# The example installation's variables as NAME=VALUE arguments.
mapfile -t variables < <(grep -v -e '^#' -e '^$' "$source_dir/examples/gui-success.vars")
port=18080
for program in "${samples_built[@]}"; do
  label=${program#"$work/"}
  temp=$work/temp-${label//\//-}
  mkdir -m 0700 "$temp"
  mkdir "$temp/kova_user_stat"
  cp "$source_dir/examples/message_template.json" "$source_dir/examples/payload_template.json" \
    "$temp/kova_user_stat/"
  status=0
  unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$with_receiver" "$port" "$work/body" \
    "$program" TEMP_FOLDER="$temp" INSTALL_STATISTICS_SERVER_ADDRESS="http://127.0.0.1:$port/" \
    "${variables[@]}" >"$work/out" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$label exited with $status:"
    cat "$work/out"
  elif [ ! -s "$work/body" ]; then
    fail "$label: the receiver got no document"
  elif ! jq -e '.suite_version == "2026.1.0" and .message.ui_mode == "gui"' "$work/body" >/dev/null; then
    fail "$label: the received body is not the example's JSON document:"
    head -c 2000 "$work/body"
  else
    echo "ok: $label posted a JSON document of $(wc -c <"$work/body") bytes"
  fi
  rm -f "$work/body"
done

end_if_failed sample_hosts_test.sh failed
echo "sample_hosts_test.sh: every sample was built both ways and posted"
