#!/usr/bin/env bash
# Installs the Debian packages that building, testing and packaging need, for
# both the x86-64 and the 32-bit build, and what the collector, its dashboard
# and the checks of the scripts, the formatting and the manual page use. Says
# nothing and does nothing when all are present, or when the caller has
# already run it (USERSTAT_DEPS_INSTALLED=1).
set -euo pipefail
[ "${USERSTAT_DEPS_INSTALLED:-}" = 1 ] && exit 0

packages=(
  build-essential cmake g++ g++-multilib clang-14 libclang-rt-14-dev
  googletest libbenchmark-dev
  libcpp-httplib-dev libcpp-httplib-dev:i386 libssl-dev libssl-dev:i386 nlohmann-json3-dev
  curl wget openssl iproute2 util-linux procps
  valgrind libc6-dbg:i386
  dpkg-dev lintian abigail-tools jq man-db groff-base help2man
  shellcheck clang-format-14 pkg-config
  postgresql libpq-dev libboost-dev nginx wrk libsqlite3-dev sqlite3
  chromium libjs-chart.js
)
# The dashboard's browser test runs on Node.js; Debian's unless one is
# already installed from elsewhere, whose npm comes with it.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# puppeteer-core for the browser test, exactly as locked, here rather than in
# the test, which runs without a network. It drives the installed Chromium
# and downloads no browser of its own.
browser_test=$(dirname "$0")/../tests/collector/dashboard/browser
if [ ! -d "$browser_test/node_modules/puppeteer-core" ] ||
   [ "$browser_test/package-lock.json" -nt "$browser_test/node_modules/.package-lock.json" ]; then
  (cd "$browser_test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
