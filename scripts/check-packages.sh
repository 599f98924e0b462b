#!/usr/bin/env bash
# Builds every package (scripts/package.sh) and checks what an integrator
# gets, for amd64 and i386:
# - lintian reports no error and no warning;
# - userstat-collector (amd64) holds its list and runs from the package; its
#   unit passes systemd-analyze verify and is rated 2.5 or lower by
#   systemd-analyze security; its settings file is a conffile that sets
#   nothing; its maintainer scripts pass shellcheck and, in a root of their
#   own, enable the unit, warn of a short dashboard token on upgrade, keep
#   the store on remove and delete it on purge;
# - each .deb and tarball holds exactly the files of its list in
#   packaging/contents/, owned by root;
# - the shipped binaries are stripped, the tarball's are the .deb's, and the
#   -dbgsym packages hold their debug information under their build IDs;
# - the shipped plug-ins keep the symbol floor (scripts/check-floor.sh);
# - both architectures' libuserstat and libuserstat-dev install side by
#   side, and userstat-host needs the libuserstat of its own architecture;
# - the host unpacked from the .deb packages, and from the tarball in a
#   folder of its own, posts with its own plug-in and examples a valid JSON
#   document to its receiver, in a private network namespace with only
#   loopback (as root; without root this part is skipped).
#   check-packages.sh [X86_64_BUILD I386_BUILD]
# The build folders, when given, are passed to scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/package.sh "$@"
packages=build/packages
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "${1:-build/x86-64}/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/failure_count.sh
. scripts/failure_count.sh
pass() { echo "ok: $*"; }

triplet_of() {
  case $1 in
    amd64) echo x86_64-linux-gnu ;;
    i386) echo i386-linux-gnu ;;
  esac
}
deb_of() { echo "$packages/$1_${version}_$2.deb"; }
# (readelf complains that a detached debug file has no program interpreter.)
build_id_of() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: *//p'; }

# "MODE PATH" per entry, links "MODE PATH -> TARGET"; the same columns from
# dpkg-deb -c and tar -tv.
listing() { awk '{ line = $1 " " $6; if ($7 == "->") line = line " -> " $8; print line }' | LC_ALL=C sort; }
others_owners() { awk -v owner="$1" '$2 != owner { print $6 " is owned by " $2 }'; }

# Compares the listing on standard input with the expected one.
check_contents() {
  local name=$1 list=$2
  shift 2
  listing >"$work/actual"
  scripts/expected-contents.sh "$list" "$@" | LC_ALL=C sort >"$work/expected"
  if diff -u "$work/expected" "$work/actual" >"$work/diff"; then
    pass "$name holds exactly the files of $list"
  else
    fail "$name differs from $list (- expected, + packaged):"
    tail -n +3 "$work/diff"
  fi
}

echo "=== lintian"
if lintian --fail-on error,warning --display-info --tag-display-limit 0 "$packages"/*.deb; then
  pass "lintian: no error or warning in $(find "$packages" -name '*.deb' | wc -l) packages"
else
  fail "lintian reports errors or warnings"
fi

echo "=== contents, stripping, debug files, symbol floor"
for arch in amd64 i386; do
  triplet=$(triplet_of "$arch")
  root=$work/unpacked-$arch
  for package in libuserstat libuserstat-dev userstat-host libuserstat-dbgsym userstat-host-dbgsym; do
    deb=$(deb_of "$package" "$arch")
    dpkg-deb -x "$deb" "$root"
    owners=$(dpkg-deb -c "$deb" | others_owners root/root)
    [ -z "$owners" ] || fail "$deb: $owners"
  done
  plugin=usr/lib/$triplet/userstat/libuserstat.so
  host=usr/bin/userstat-host
  plugin_id=$(build_id_of "$root/$plugin")
  host_id=$(build_id_of "$root/$host")
  dpkg-deb -c "$(deb_of libuserstat "$arch")" | check_contents "$(deb_of libuserstat "$arch")" \
    packaging/contents/libuserstat.list TRIPLET="$triplet"
  dpkg-deb -c "$(deb_of libuserstat-dev "$arch")" | check_contents "$(deb_of libuserstat-dev "$arch")" \
    packaging/contents/libuserstat-dev.list TRIPLET="$triplet"
  dpkg-deb -c "$(deb_of userstat-host "$arch")" | check_contents "$(deb_of userstat-host "$arch")" \
    packaging/contents/userstat-host.list
  dpkg-deb -c "$(deb_of libuserstat-dbgsym "$arch")" | check_contents "$(deb_of libuserstat-dbgsym "$arch")" \
    packaging/contents/libuserstat-dbgsym.list BUILD_ID_DIR="${plugin_id:0:2}" BUILD_ID_FILE="${plugin_id:2}"
  dpkg-deb -c "$(deb_of userstat-host-dbgsym "$arch")" | check_contents "$(deb_of userstat-host-dbgsym "$arch")" \
    packaging/contents/userstat-host-dbgsym.list BUILD_ID_DIR="${host_id:0:2}" BUILD_ID_FILE="${host_id:2}"

  if [ "$arch" = amd64 ]; then
    for package in userstat-collector userstat-collector-dbgsym; do
      deb=$(deb_of "$package" "$arch")
      dpkg-deb -x "$deb" "$root"
      owners=$(dpkg-deb -c "$deb" | others_owners root/root)
      [ -z "$owners" ] || fail "$deb: $owners"
    done
    collector_id=$(build_id_of "$root/usr/bin/userstat-collector")
    dpkg-deb -c "$(deb_of userstat-collector "$arch")" | check_contents "$(deb_of userstat-collector "$arch")" \
      packaging/contents/userstat-collector.list
    dpkg-deb -c "$(deb_of userstat-collector-dbgsym "$arch")" |
      check_contents "$(deb_of userstat-collector-dbgsym "$arch")" packaging/contents/userstat-collector-dbgsym.list \
        BUILD_ID_DIR="${collector_id:0:2}" BUILD_ID_FILE="${collector_id:2}"
    if [ "$("$root/usr/bin/userstat-collector" --version)" = "userstat-collector $version" ]; then
      pass "amd64 userstat-collector runs from the package: --version says $version"
    else
      fail "amd64 userstat-collector --version: $("$root/usr/bin/userstat-collector" --version 2>&1)"
    fi
  fi

  tarball=$packages/userstat-$version-$arch.tar.gz
  top=userstat-$version-$arch
  tar -tvzf "$tarball" | check_contents "$tarball" packaging/contents/tree.list TOP="$top" TRIPLET="$triplet"
  owners=$(tar -tvzf "$tarball" | others_owners 0/0)
  [ -z "$owners" ] || fail "$tarball: $owners"
  mkdir -p "$work/tarball-$arch"
  tar -xzf "$tarball" -C "$work/tarball-$arch"
  tree=$work/tarball-$arch/$top

  for file in "$plugin" "$host"; do
    id=$(build_id_of "$root/$file")
    debug=$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    sections=$(readelf -S --wide "$root/$file" | { grep -oE '\.(debug_[a-z_]+|symtab)' || true; } |
      sort -u | paste -sd ' ' -)
    if [ -n "$sections" ]; then
      fail "$arch $file is not stripped: $sections"
    elif [ ! -f "$debug" ] || [ "$(build_id_of "$debug")" != "$id" ] ||
      ! readelf -S --wide "$debug" 2>/dev/null | grep -q '\.debug_info'; then
      fail "$arch $file: no debug information with its build ID $id"
    else
      pass "$arch $file is stripped; its debug information is in ${debug#"$root/"}"
    fi
    if cmp -s "$root/$file" "$tree/${file#usr/}"; then
      pass "$arch tarball ${file#usr/} is the packaged $file"
    else
      fail "$arch tarball ${file#usr/} differs from the packaged $file"
    fi
  done

  if scripts/check-floor.sh "$root/$plugin" "$tree/lib/$triplet/userstat/libuserstat.so"; then
    pass "$arch shipped plug-ins keep the symbol floor"
  else
    fail "$arch shipped plug-ins break the symbol floor"
  fi
done

echo "=== installing side by side (dpkg --root)"
# A dpkg database that holds the packages ours depend on as this machine has
# them installed, so that dpkg checks our own dependencies for real.
make_root() {
  local root=$1 names name arch stanza key keys=' '
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  : >"$root/var/lib/dpkg/status"
  : >"$root/var/lib/dpkg/available"
  dpkg --root="$root" --add-architecture i386
  names=$(for deb in "$packages"/*.deb; do dpkg-deb -f "$deb" Depends; done | tr ',|' '\n' |
    sed -e 's/(.*)//' -e 's/ //g' | grep -vxE 'libuserstat|libuserstat-dev|userstat-host|userstat-collector|' | sort -u)
  for arch in amd64 i386; do
    for name in $names; do
      stanza=$(dpkg-query -s "$name:$arch" 2>/dev/null || dpkg-query -s "$name" 2>/dev/null) ||
        { fail "$name, which the packages depend on, is not installed on this machine"; continue; }
      # A package of one architecture (curl, say) answers for both.
      key=$(awk '/^Package:/ { p = $2 } /^Architecture:/ { a = $2 } END { print p ":" a }' <<<"$stanza")
      case $keys in *" $key "*) continue ;; esac
      keys+="$key "
      printf '%s\n\n' "$stanza" >>"$root/var/lib/dpkg/status"
      # An empty file list: the package owns no file in this root.
      if grep -qx 'Multi-Arch: same' <<<"$stanza"; then
        : >"$root/var/lib/dpkg/info/$key.list"
      else
        : >"$root/var/lib/dpkg/info/${key%%:*}.list"
      fi
    done
  done
}
dpkg_in() {
  local root=$1
  shift
  dpkg --root="$root" --log=/dev/null "$@"
}

make_root "$work/side-by-side"
if dpkg_in "$work/side-by-side" --install "$(deb_of libuserstat amd64)" "$(deb_of libuserstat i386)" \
  "$(deb_of libuserstat-dbgsym amd64)" "$(deb_of libuserstat-dbgsym i386)" \
  "$(deb_of libuserstat-dev amd64)" "$(deb_of libuserstat-dev i386)" \
  "$(deb_of userstat-host amd64)" "$(deb_of userstat-host-dbgsym amd64)" >"$work/dpkg.out" 2>&1; then
  states=$(dpkg-query --admindir="$work/side-by-side/var/lib/dpkg" -W \
    -f '${Package}:${Architecture} ${db:Status-Status}\n' 'libuserstat*' 'userstat-host*' | LC_ALL=C sort)
  expected_states=$(printf '%s installed\n' libuserstat-dbgsym:amd64 libuserstat-dbgsym:i386 libuserstat:amd64 \
    libuserstat:i386 libuserstat-dev:amd64 libuserstat-dev:i386 userstat-host-dbgsym:amd64 userstat-host:amd64 |
    LC_ALL=C sort)
  if [ "$states" = "$expected_states" ] &&
    [ -f "$work/side-by-side/usr/lib/x86_64-linux-gnu/userstat/libuserstat.so" ] &&
    [ -f "$work/side-by-side/usr/lib/i386-linux-gnu/userstat/libuserstat.so" ] &&
    [ -f "$work/side-by-side/usr/lib/x86_64-linux-gnu/pkgconfig/userstat.pc" ] &&
    [ -f "$work/side-by-side/usr/lib/i386-linux-gnu/pkgconfig/userstat.pc" ]; then
    pass "libuserstat and libuserstat-dev amd64 and i386 install side by side, with userstat-host and the -dbgsym packages"
  else
    fail "after installing side by side:"
    echo "$states"
  fi
else
  fail "libuserstat amd64 and i386 do not install side by side:"
  cat "$work/dpkg.out"
fi

make_root "$work/other-arch"
if dpkg_in "$work/other-arch" --install "$(deb_of libuserstat amd64)" "$(deb_of userstat-host i386)" \
  >"$work/dpkg.out" 2>&1; then
  fail "userstat-host:i386 was configured with only libuserstat:amd64 installed"
elif grep -qF "userstat-host:i386 depends on libuserstat (= $version)" "$work/dpkg.out" &&
  [ "$(dpkg-query --admindir="$work/other-arch/var/lib/dpkg" -W -f '${db:Status-Status}' \
    userstat-host:i386)" = unpacked ]; then
  pass "userstat-host:i386 is left unconfigured beside libuserstat:amd64 alone: it needs libuserstat:i386"
else
  fail "userstat-host:i386 with libuserstat:amd64 failed for another reason:"
  cat "$work/dpkg.out"
fi

echo "=== the collector's unit, settings file and maintainer scripts"
collector_deb=$(deb_of userstat-collector amd64)
collector_root=$work/unpacked-amd64
unit=$collector_root/lib/systemd/system/userstat-collector.service
dpkg-deb -e "$collector_deb" "$work/collector-control"
if shellcheck "$work/collector-control/"{postinst,prerm,postrm}; then
  pass "shellcheck finds nothing in the collector's postinst, prerm and postrm"
else
  fail "shellcheck finds faults in the collector's maintainer scripts"
fi
if [ "$(cat "$work/collector-control/conffiles")" = /etc/userstat/collector.conf ]; then
  pass "the collector's conffiles list holds /etc/userstat/collector.conf alone"
else
  fail "the collector's conffiles list: $(cat "$work/collector-control/conffiles")"
fi

# The shipped settings file sets nothing and the collector's own parser
# takes it: --check-config says the same with it as without it.
conf=$collector_root/etc/userstat/collector.conf
settings=$(grep -vE '^[[:space:]]*(#|$)' "$conf" || true)
without=$("$collector_root/usr/bin/userstat-collector" --db "$work/conf.sqlite" --no-dashboard --check-config 2>&1) ||
  without="exit $?: $without"
with=$("$collector_root/usr/bin/userstat-collector" --db "$work/conf.sqlite" --no-dashboard --config "$conf" \
  --check-config 2>&1) || with="exit $?: $with"
if [ -n "$settings" ]; then
  fail "the shipped collector.conf sets something: $settings"
elif [ "$with" != "$without" ] || [[ $with == exit* ]]; then
  fail "the collector's --check-config with the shipped collector.conf: '$with'; without it: '$without'"
else
  pass "the shipped collector.conf holds only comments, and --check-config takes it as no file"
fi

# verify looks up the unit's manual page and runs its command's program; the
# page is the packaged one, and the program the unit runs through the shell
# must be the packaged binary.
verify=$(MANPATH=$collector_root/usr/share/man systemd-analyze verify "$unit" 2>&1) || verify="exit $?: $verify"
security=$(systemd-analyze security --offline=true --threshold=25 "$unit" 2>&1) || security="exit $?: $security"
exposure=$(sed -n 's/^→ Overall exposure level for userstat-collector.service: //p' <<<"$security")
program=$(sed -n 's/^ExecStart=.* exec \([^ ]*\) .*/\1/p' "$unit")
if [ -n "$verify" ]; then
  fail "systemd-analyze verify of the collector's unit: $verify"
elif [ "$program" != /usr/bin/userstat-collector ] || [ ! -x "$collector_root$program" ]; then
  fail "the collector's unit runs '$program', which the package does not hold"
elif [[ $security == exit* ]] || [ -z "$exposure" ]; then
  fail "systemd-analyze security rates the collector's unit above 2.5: $(tail -n 1 <<<"$security")"
else
  pass "systemd-analyze verify finds nothing in the collector's unit, and security rates it $exposure"
fi

# Install, upgrade, remove and purge in a root of their own, the maintainer
# scripts running outside it with DPKG_ROOT set, as they must allow.
# Without systemd running they enable the unit and start nothing.
collector_dpkg() {
  dpkg_in "$work/collector" --force-script-chrootless "$@" >>"$work/collector-dpkg.out" 2>&1
}
collector_state() {
  local what=
  [ -L "$work/collector/etc/systemd/system/multi-user.target.wants/userstat-collector.service" ] && what+="enabled "
  [ -f "$work/collector/etc/userstat/collector.conf" ] && what+="conffile "
  [ -e "$work/collector/var/lib/userstat-collector" ] && what+="state "
  [ -e "$work/collector/var/lib/private/userstat-collector" ] && what+="private-state "
  echo "${what% }"
}
make_root "$work/collector"
: >"$work/collector-dpkg.out"
if collector_dpkg --install "$collector_deb"; then
  installed=$(collector_state)
  mkdir -p "$work/collector/var/lib/private/userstat-collector"
  : >"$work/collector/var/lib/private/userstat-collector/stats.sqlite"
  ln -s private/userstat-collector "$work/collector/var/lib/userstat-collector"
  # An operator's settings that name a token the new collector refuses.
  printf 'short-token\n' >"$work/collector/etc/userstat/dashboard.token"
  printf 'dashboard-token-file = /etc/userstat/dashboard.token  # for the proxy\n' \
    >>"$work/collector/etc/userstat/collector.conf"
  : >"$work/collector-dpkg.out"
  collector_dpkg --install "$collector_deb" || true
  upgrade_output=$(cat "$work/collector-dpkg.out")
  upgraded=$(collector_state)
  collector_dpkg --remove userstat-collector || true
  removed=$(collector_state)
  collector_dpkg --purge userstat-collector || true
  purged=$(collector_state)
  if [ "$installed" != "enabled conffile" ]; then
    fail "after installing userstat-collector: '$installed', not 'enabled conffile'"
  elif ! grep -qF 'the dashboard token in /etc/userstat/dashboard.token has 11 characters' <<<"$upgrade_output" ||
    ! grep -qF 'openssl rand -hex 32 > /etc/userstat/dashboard.token' <<<"$upgrade_output"; then
    fail "the upgrade over a short token says nothing of it:"
    echo "$upgrade_output"
  elif [ "$upgraded" != "enabled conffile state private-state" ]; then
    fail "after the upgrade: '$upgraded'"
  elif [ "$removed" != "enabled conffile state private-state" ]; then
    fail "after removing userstat-collector: '$removed', not the settings and the store kept"
  elif [ -n "$purged" ]; then
    fail "after purging userstat-collector: '$purged' left"
  else
    pass "userstat-collector is enabled on install, warns of a short token on upgrade, keeps its store on remove and deletes it on purge"
  fi
else
  fail "userstat-collector does not install in a root of its own:"
  cat "$work/collector-dpkg.out"
fi

echo "=== unpacked hosts post to their receiver"
# Runs the host with its default plug-in and the examples next to it.
run_unpacked_host() {
  local label=$1 program=$2 plugin=$3 examples=$4
  local out=$work/$label.out
  if [ "$("$program" --version)" != "userstat-host $version" ]; then
    fail "$label: --version says '$("$program" --version)', not 'userstat-host $version'"
  fi
  local status=0
  TMPDIR=$work unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$program" --serve \
    --templates "$examples" --vars "$examples/gui-success.vars" --log "$work/$label.log" \
    >"$out" 2>"$work/$label.err" || status=$?
  local size line
  size=$(sed -n 's/^body (\([0-9]*\) bytes):$/\1/p' "$out")
  line=$(grep -n '^body (' "$out" | head -n 1 | cut -d: -f1)
  if [ "$status" -ne 0 ]; then
    fail "$label: userstat-host exited with $status"
  elif ! grep -qxF "userstat-host: calling send_user_stat from $plugin" "$out"; then
    fail "$label: the host did not load $plugin"
  elif ! grep -qx 'received 1 request' "$out" || ! grep -qx 'JSON: valid' "$out"; then
    fail "$label: the receiver did not get one valid JSON document"
  elif ! tail -n +"$((line + 1))" "$out" | head -c "$size" | jq -e . >/dev/null; then
    fail "$label: jq cannot read the received document"
  else
    pass "$label: the host loaded $plugin and its receiver got a valid JSON document of $size bytes"
    return
  fi
  cat "$out" "$work/$label.err"
}

if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: running the unpacked hosts needs root for a private network namespace"
else
  for arch in amd64 i386; do
    triplet=$(triplet_of "$arch")
    root=$work/unpacked-$arch
    run_unpacked_host "$arch .deb" "$root/usr/bin/userstat-host" \
      "$root/usr/lib/$triplet/userstat/libuserstat.so" "$root/usr/share/userstat/examples"
    tree=$work/tarball-$arch/userstat-$version-$arch
    run_unpacked_host "$arch tarball" "$tree/bin/userstat-host" "$tree/lib/$triplet/userstat/libuserstat.so" \
      "$tree/share/userstat/examples"
  done
fi

end_if_failed check-packages.sh failed
echo "check-packages.sh: every check passed"
