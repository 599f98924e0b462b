#!/usr/bin/env bash
# The mistakes an integrator makes with the services, as the installed kit
# meets them through find_package and through pkg-config: a service left out
# or retyped fails the host's link and the linker names it; a host built with
# -fvisibility=hidden still exports every service and loads the plug-in, and
# a service marked hidden draws a warning that names it and stays exported;
# with the option turned off (services in a library of the host's own), or a
# linker that does not know it, the link goes through. A C host linked with -Wl,--exclude-libs,ALL still
# exports the adapter's services.
#   link_check_test.sh SOURCE_DIR BUILD_DIR TRIPLET MACHINE_FLAG
set -euo pipefail
source_dir=$1 build=$2 triplet=$3 machine_flag=$4
# shellcheck source=tests/kit/installed_kit.sh
. "$source_dir/tests/kit/installed_kit.sh"
plugin=$prefix/lib/$triplet/userstat/libuserstat.so
fixtures=$source_dir/tests/kit/fixtures
export PKG_CONFIG_LIBDIR=$prefix/lib/$triplet/pkgconfig
sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);$/\1/p' "$prefix/lib/$triplet/userstat/host-exports.list" |
  LC_ALL=C sort >"$work/listed"

# Builds the link-check host with MISTAKE (a definition, or empty) through
# ROUTE into OUT/link_check_host; the compiler's and linker's words in OUT.log.
build_host() {
  local route=$1 mistake=$2 out=$3
  shift 3
  mkdir -p "$out"
  case $route in
    cmake)
      cmake -S "$fixtures/link_check" -B "$out" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="$machine_flag" -DCMAKE_LIBRARY_ARCHITECTURE="$triplet" -DMISTAKE="$mistake" "$@" \
        >"$out.log" 2>&1 && cmake --build "$out" >>"$out.log" 2>&1
      ;;
    pkg-config)
      # shellcheck disable=SC2046 # each pkg-config answer is a list of options
      g++ -std=c++17 "$machine_flag" -fvisibility=hidden ${mistake:+"-D$mistake"} $(pkg-config --cflags userstat) \
        -o "$out/link_check_host" "$fixtures/link_check_host.cpp" $(pkg-config --libs userstat) \
        $(pkg-config --variable=require_defined userstat) -ldl >"$out.log" 2>&1
      ;;
  esac
}

# True when PROGRAM exports every service of the installed list; the ones it
# does not are left in $work/unexported. (The C++ runtime's template code
# that the shared libstdc++ defines as well is exported beside them.)
exports_the_list() {
  nm -D --defined-only "$1" | awk '$2 ~ /^[TW]$/ { print $3 }' | LC_ALL=C sort >"$work/exported"
  LC_ALL=C comm -23 "$work/listed" "$work/exported" >"$work/unexported"
  [ ! -s "$work/unexported" ]
}

# case | mistake | what must happen: "fails NAME" (the link fails and its
# output names NAME), "warns NAME" (it builds, the output names NAME, and the
# host loads the plug-in), "loads"
cases=(
  "complete||loads"
  "get_arch left out|LEAVE_OUT_GET_ARCH|fails get_arch"
  "write_file with an int size|RETYPE_WRITE_FILE|fails _Z10write_filePKcS0_x"
  "print_log marked hidden|HIDE_PRINT_LOG|warns print_log"
)
for route in cmake pkg-config; do
  for case in "${cases[@]}"; do
    IFS='|' read -r name mistake expected <<<"$case"
    label="$route, $name"
    out=$work/$route-${mistake:-complete}
    status=0
    build_host "$route" "$mistake" "$out" || status=$?
    symbol=${expected#* }
    case $expected in
      fails*)
        if [ "$status" -eq 0 ]; then
          fail "$label: the host linked"
        elif ! grep -q "required symbol \`$symbol' not defined" "$out.log"; then
          fail "$label: the link failed without naming $symbol:"
          cat "$out.log"
        else
          echo "ok: $label: $(grep -o "required symbol \`$symbol' not defined" "$out.log" | head -n 1)"
        fi
        continue
        ;;
    esac
    if [ "$status" -ne 0 ]; then
      fail "$label: the host did not build:"
      cat "$out.log"
    elif [ "$expected" != loads ] && ! grep -q "$symbol.*visibility\|visibility.*$symbol" "$out.log"; then
      fail "$label: the build did not name $symbol:"
      cat "$out.log"
    elif ! exports_the_list "$out/link_check_host"; then
      fail "$label: the host does not export $(paste -sd ' ' "$work/unexported")"
    elif ! "$out/link_check_host" "$plugin" >"$out.run" 2>&1; then
      fail "$label: the plug-in did not load: $(cat "$out.run")"
    else
      echo "ok: $label: exports every service and loads the plug-in"
    fi
  done
done

# The opt-out, for a host whose services live in a shared library of its
# own: the link no longer looks for them, and the load is what fails.
out=$work/opt-out
if ! build_host cmake LEAVE_OUT_GET_ARCH "$out" -Duserstat_REQUIRE_DEFINED=OFF; then
  fail "userstat_REQUIRE_DEFINED=OFF: the host without get_arch did not link:"
  cat "$out.log"
elif "$out/link_check_host" "$plugin" >"$out.run" 2>&1 || ! grep -q 'undefined symbol: get_arch' "$out.run"; then
  fail "userstat_REQUIRE_DEFINED=OFF: the host without get_arch did not fail to load naming it: $(cat "$out.run")"
else
  echo "ok: userstat_REQUIRE_DEFINED=OFF links a host without get_arch, whose load then fails"
fi

# gold and lld refuse --require-defined: the target's linker check sees it,
# and the host links without the options.
for linker in gold lld; do
  command -v "ld.$linker" >/dev/null || { echo "ld.$linker is not installed: not tried"; continue; }
  out=$work/$linker
  if ! build_host cmake "" "$out" -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=$linker"; then
    fail "with ld.$linker the complete host did not link:"
    cat "$out.log"
  elif ! "$out/link_check_host" "$plugin" >"$out.run" 2>&1; then
    fail "with ld.$linker the plug-in did not load: $(cat "$out.run")"
  else
    echo "ok: with ld.$linker the host links without --require-defined and loads the plug-in"
  fi
done

# The C sample linked with --exclude-libs,ALL, which hides what archives bring.
samples=$prefix/share/userstat/examples/hosts
if ! { cmake -S "$samples" -B "$work/c-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$machine_flag" \
  -DCMAKE_CXX_FLAGS="$machine_flag" -DCMAKE_LIBRARY_ARCHITECTURE="$triplet" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--exclude-libs,ALL && cmake --build "$work/c-cmake" --target c_host; } \
  >"$work/c-cmake.log" 2>&1; then
  fail "cmake did not build c_host:"
  cat "$work/c-cmake.log"
fi
cp -r "$samples" "$work/c-pkg-config"
if ! make -C "$work/c-pkg-config" c_host CFLAGS="-O2 $machine_flag" \
  LDFLAGS="$machine_flag -Wl,--exclude-libs,ALL" >"$work/c-make.log" 2>&1; then
  fail "pkg-config did not build c_host:"
  cat "$work/c-make.log"
fi
for program in "$work/c-cmake/c_host" "$work/c-pkg-config/c_host"; do
  [ -x "$program" ] || continue
  if exports_the_list "$program"; then
    echo "ok: ${program#"$work/"} linked with --exclude-libs,ALL exports every service"
  else
    fail "${program#"$work/"} linked with --exclude-libs,ALL does not export $(paste -sd ' ' "$work/unexported")"
  fi
done

end_if_failed link_check_test.sh failed
echo "link_check_test.sh: every mistake was caught or kept harmless"
