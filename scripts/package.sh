#!/usr/bin/env bash
# Builds the release packages of amd64 (preset x86-64) and i386 (preset i386)
# under build/packages/: for each architecture a .tar.gz of the installed
# tree, the .deb packages libuserstat (the plug-in alone), libuserstat-dev
# (what a host builds against: the kit, its manual pages, the example
# templates, the sample hosts and the integrator's guides) and userstat-host
# (the stand-in installer and its vars file), userstat-collector (amd64: the
# server, its unit, its settings file and maintainer scripts), and the -dbgsym
# packages of libuserstat, userstat-host and userstat-collector, which hold
# the debug information stripped from the shipped binaries under
# /usr/lib/debug/.build-id/. The tarball's binaries are the
# same stripped files, so the -dbgsym packages serve them too.
#   package.sh [X86_64_BUILD I386_BUILD]
# Given two configured build folders, it packs those instead of the presets'.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
x86_64_build=${1:-}
i386_build=${2:-}

scripts/install-deps.sh package
out=build/packages
work=$source/build/package-work
rm -rf "$out" "$work"
mkdir -p "$out" "$work"
umask 022
# Every file gets the time of the release in packaging/changelog, so that the
# same build gives the same packages.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)}

fail() {
  echo "package.sh: $*" >&2
  exit 1
}

# Moves FILE's debug information to DEBUG_ROOT/usr/lib/debug/.build-id/ and
# strips FILE with the further strip options given.
split_debug() {
  local file=$1 debug_root=$2
  shift 2
  local id debug
  id=$(readelf -n "$file" | sed -n 's/^ *Build ID: *//p')
  [ ${#id} -gt 2 ] || fail "$file has no build ID"
  debug=$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  mkdir -p "$(dirname "$debug")"
  objcopy --only-keep-debug --compress-debug-sections "$file" "$debug"
  chmod 0644 "$debug"
  strip --remove-section=.comment --remove-section=.note "$@" "$file"
  echo "$id"
}

# The copyright file and the compressed changelog in a package's own folder.
add_package_documents() {
  local root=$1 package=$2
  mkdir -p "$root/usr/share/doc/$package"
  cp packaging/copyright "$root/usr/share/doc/$package/copyright"
  gzip -9n <packaging/changelog >"$root/usr/share/doc/$package/changelog.gz"
}

# The dependencies that the binaries' own library needs give, as
# dpkg-shlibdeps finds them in the installed packages' symbol files. The
# binaries are named from the architecture's work folder
# (debian/PACKAGE/...), and the package's DEBIAN folder must exist.
library_depends() {
  local arch=$1 warnings=$2
  shift 2
  (cd "$work/$arch" && DEB_HOST_ARCH=$arch dpkg-shlibdeps -O --warnings="$warnings" "$@") |
    sed -n 's/^shlibs:Depends=//p'
}

# Kibibytes, counted as dpkg does: each file rounded up, each folder and link 1.
installed_size() {
  find "$1" -path "$1/DEBIAN" -prune -o -mindepth 1 \( -type f -printf '%s\n' -o -printf '1024\n' \) |
    awk '{ total += int(($1 + 1023) / 1024) } END { print total + 0 }'
}

# Writes the control file from packaging/control/PACKAGE (or from TEMPLATE)
# and the checksums, then builds PACKAGE_VERSION_ARCH.deb.
build_deb() {
  local arch=$1 package=$2 depends=$3 template=$4
  local root=$work/$arch/debian/$package
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
  mkdir -p "$root/DEBIAN"
  sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$arch/" -e "s/@DEPENDS@/$depends/" \
    -e "s/@INSTALLED_SIZE@/$(installed_size "$root")/" "$template" >"$root/DEBIAN/control"
  # Conffiles are left out of md5sums, as dh_md5sums does: dpkg keeps their
  # sums itself.
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    { if [ -f DEBIAN/conffiles ]; then grep -zvxF -f <(sed 's|^/||' DEBIAN/conffiles); else cat; fi; } |
    xargs -0 --no-run-if-empty md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out/${package}_${version}_${arch}.deb" >/dev/null
  echo "$out/${package}_${version}_${arch}.deb"
}

# The control file of PACKAGE-dbgsym, in the form debhelper gives it.
dbgsym_control() {
  local package=$1 build_ids=$2 multi_arch=$3
  cat <<EOF
Package: $package-dbgsym
Source: userstat
Version: @VERSION@
Auto-Built-Package: debug-symbols
Architecture: @ARCH@
${multi_arch:+Multi-Arch: $multi_arch
}Maintainer: $(sed -n 's/^Maintainer: //p' "packaging/control/$package")
Installed-Size: @INSTALLED_SIZE@
Depends: $package (= @VERSION@)
Section: debug
Priority: optional
Description: debug symbols for $package
Build-Ids: $build_ids
EOF
}

build_arch() {
  local preset=$1 arch=$2 build=$3
  if [ -z "$build" ]; then
    build=build/$preset
    cmake --preset "$preset" >/dev/null
  fi
  echo "=== $arch ($build)"
  [ -f "$build/CMakeCache.txt" ] || fail "$build is no configured build folder"
  cmake --build "$build" -j "$(nproc)" --target userstat userstat-host userstat-host-c >/dev/null
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  [ -n "$version" ] || fail "no project version in $build"
  [ "$(dpkg-parsechangelog -l packaging/changelog -S Version)" = "$version" ] ||
    fail "packaging/changelog does not start with version $version"

  local name=userstat-$version-$arch
  local tree=$work/$arch/$name
  cmake --install "$build" --prefix "$tree" >/dev/null
  local triplet
  triplet=$(basename "$(find "$tree/lib" -mindepth 1 -maxdepth 1 -type d)")
  local plugin=lib/$triplet/userstat/libuserstat.so

  local debian=$work/$arch/debian
  mkdir -p "$debian"
  # dpkg-shlibdeps wants a package folder to run in; it reads only this.
  printf 'Source: userstat\n\nPackage: libuserstat\nArchitecture: any\n' >"$debian/control"
  local plugin_id host_id
  plugin_id=$(split_debug "$tree/$plugin" "$debian/libuserstat-dbgsym" --strip-unneeded)
  host_id=$(split_debug "$tree/bin/userstat-host" "$debian/userstat-host-dbgsym")
  # The adapter's object file keeps its symbols, which a host's link needs,
  # and loses only its debug information, as Debian's static libraries do.
  strip --strip-debug --remove-section=.comment "$tree/lib/$triplet/userstat/userstat-host-c.o"

  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$work/$arch" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  echo "$out/$name.tar.gz"

  # libuserstat: the plug-in, its copyright and changelog, nothing more: an
  # installer that ships it needs no guide. The license is in the copyright
  # file, where Debian keeps it.
  local lib=$debian/libuserstat
  mkdir -p "$lib/DEBIAN" "$lib/usr/$(dirname "$plugin")"
  cp -a "$tree/$plugin" "$lib/usr/$plugin"
  add_package_documents "$lib" libuserstat
  # The host services are bound against the installer at load, so no
  # library provides them: that warning is left out.
  local plugin_depends
  plugin_depends=$(library_depends "$arch" 6 "debian/libuserstat/usr/$plugin")
  build_deb "$arch" libuserstat "$plugin_depends, curl | wget" packaging/control/libuserstat

  # libuserstat-dev: the header, the C adapter, the export lists, the
  # pkg-config and CMake files, the section 3 manual pages, the example
  # templates an integrator starts from, the sample hosts as its examples,
  # and the guides an integrator reads (the server's go with the collector).
  # Its .pc files name /usr plainly; the tarball's find their tree from where
  # they lie. Everything outside lib/<triplet>/ is the same on both
  # architectures, as Multi-Arch: same requires.
  local dev=$debian/libuserstat-dev
  mkdir -p "$dev/DEBIAN" "$dev/usr/lib/$triplet/userstat" "$dev/usr/share/doc/libuserstat-dev/docs" \
    "$dev/usr/share/man/man3" "$dev/usr/share/userstat/examples"
  cp -a "$tree/include" "$dev/usr/include"
  cp -a "$tree/lib/$triplet/pkgconfig" "$tree/lib/$triplet/cmake" "$dev/usr/lib/$triplet/"
  cp -a "$tree/lib/$triplet/userstat/"*.list "$tree/lib/$triplet/userstat/userstat-host-c.o" \
    "$dev/usr/lib/$triplet/userstat/"
  sed -i -e '/^# Paths relative to this file/d' -e 's|^prefix=.*|prefix=/usr|' "$dev/usr/lib/$triplet/pkgconfig/"*.pc
  local page guide
  for page in "$tree/share/man/man3/"*.3; do
    gzip -9n -c "$page" >"$dev/usr/share/man/man3/${page##*/}.gz"
  done
  cp -a "$tree/share/userstat/examples/message_template.json" "$tree/share/userstat/examples/payload_template.json" \
    "$tree/share/userstat/examples/nested" "$dev/usr/share/userstat/examples/"
  cp -a "$tree/share/userstat/examples/hosts" "$dev/usr/share/doc/libuserstat-dev/examples"
  cp -a "$tree/share/doc/userstat/README.md" "$tree/share/doc/userstat/SECURITY.md" \
    "$dev/usr/share/doc/libuserstat-dev/"
  for guide in integrating measured privacy robustness templates; do
    cp -a "$tree/share/doc/userstat/docs/$guide.md" "$dev/usr/share/doc/libuserstat-dev/docs/"
  done
  add_package_documents "$dev" libuserstat-dev
  build_deb "$arch" libuserstat-dev "libuserstat (= $version)" packaging/control/libuserstat-dev

  # userstat-host: the stand-in installer, its manual and the example
  # installation's variables (the templates and the sample hosts are
  # libuserstat-dev's).
  local host=$debian/userstat-host
  mkdir -p "$host/DEBIAN" "$host/usr/share/man/man1" "$host/usr/share/userstat/examples"
  cp -a "$tree/bin" "$host/usr/bin"
  cp -a "$tree/share/userstat/examples/gui-success.vars" "$host/usr/share/userstat/examples/"
  gzip -9n <"$tree/share/man/man1/userstat-host.1" >"$host/usr/share/man/man1/userstat-host.1.gz"
  add_package_documents "$host" userstat-host
  local host_depends
  host_depends=$(library_depends "$arch" 7 debian/userstat-host/usr/bin/userstat-host)
  build_deb "$arch" userstat-host "$host_depends, libuserstat (= $version)" packaging/control/userstat-host

  # userstat-collector, amd64 only: the statistics server, its manual, its
  # systemd unit and its guide.
  local collector_id='' packages="libuserstat userstat-host"
  if [ "$arch" = amd64 ]; then
    cmake --build "$build" -j "$(nproc)" --target userstat-collector userstat-collector-manual >/dev/null
    local collector_tree=$work/$arch/collector-tree collector=$debian/userstat-collector
    cmake --install "$build" --prefix "$collector_tree" --component collector >/dev/null
    mkdir -p "$collector/DEBIAN" "$collector/usr/bin" "$collector/usr/share/man/man1" "$collector/lib/systemd"
    cp -a "$collector_tree/bin/userstat-collector" "$collector/usr/bin/"
    collector_id=$(split_debug "$collector/usr/bin/userstat-collector" "$debian/userstat-collector-dbgsym")
    cp -a "$collector_tree/lib/systemd/system" "$collector/lib/systemd/system"
    gzip -9n <"$collector_tree/share/man/man1/userstat-collector.1" \
      >"$collector/usr/share/man/man1/userstat-collector.1.gz"
    add_package_documents "$collector" userstat-collector
    gzip -9n <docs/collector.md >"$collector/usr/share/doc/userstat-collector/collector.md.gz"
    # What any statistics server receives, for whoever runs one.
    gzip -9n <docs/server.md >"$collector/usr/share/doc/userstat-collector/server.md.gz"
    # The picture the guide shows, beside it.
    cp docs/dashboard.png "$collector/usr/share/doc/userstat-collector/"
    local collector_depends
    collector_depends=$(library_depends "$arch" 7 debian/userstat-collector/usr/bin/userstat-collector)
    # Its settings file, commented so that it changes nothing, kept as a
    # conffile; the maintainer scripts enable, start and restart the unit
    # and delete the store on purge; NEWS.Debian says what an upgrade asks
    # of the operator.
    mkdir -p "$collector/etc/userstat"
    cp packaging/userstat-collector/collector.conf "$collector/etc/userstat/"
    chmod 0644 "$collector/etc/userstat/collector.conf"
    gzip -9n <packaging/userstat-collector/NEWS >"$collector/usr/share/doc/userstat-collector/NEWS.Debian.gz"
    cp packaging/userstat-collector/conffiles "$collector/DEBIAN/"
    chmod 0644 "$collector/DEBIAN/conffiles"
    local script
    for script in postinst prerm postrm; do
      cp "packaging/userstat-collector/$script" "$collector/DEBIAN/"
      chmod 0755 "$collector/DEBIAN/$script"
    done
    # The dashboard serves Chart.js from Debian's package, at its installed path.
    collector_depends="$collector_depends, libjs-chart.js"
    build_deb "$arch" userstat-collector "$collector_depends" packaging/control/userstat-collector
    packages="$packages userstat-collector"
  fi

  local package id multi_arch
  for package in $packages; do
    id=$plugin_id multi_arch=same
    [ "$package" = userstat-host ] && id=$host_id multi_arch=
    [ "$package" = userstat-collector ] && id=$collector_id multi_arch=
    mkdir -p "$debian/$package-dbgsym/usr/share/doc"
    ln -s "$package" "$debian/$package-dbgsym/usr/share/doc/$package-dbgsym"
    dbgsym_control "$package" "$id" "$multi_arch" >"$work/$arch/$package-dbgsym.control"
    build_deb "$arch" "$package-dbgsym" "" "$work/$arch/$package-dbgsym.control"
  done
}

build_arch x86-64 amd64 "$x86_64_build"
build_arch i386 i386 "$i386_build"
rm -rf "$work"
