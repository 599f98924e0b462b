#!/usr/bin/env bash
# Installs the Debian packages that each purpose needs, for both the x86-64
# and the 32-bit build:
#   build    configuring a preset and building everything in it (the
#            configure step looks for the tools of the format, manual-page,
#            shell-script and ABI checks, and for GoogleTest)
#   package  build, and what scripts/package.sh runs to pack the result
#   test     package, and what the tests run: the transfer tools, valgrind,
#            lld (a linker the kit must fall back for),
#            lintian, the fuzz compiler, the servers (PostgreSQL, nginx), the
#            Prometheus text parser that reads GET /metrics, logrotate for the
#            guide's rotation of the log, and the dashboard's browser test
#            (Chromium, Node.js and its locked
#            puppeteer-core)
#   scripts/install-deps.sh [build|package|test]    (default: test, everything)
# Says nothing and does nothing when all are present, or when the caller has
# already run it (USERSTAT_DEPS_INSTALLED=1).
set -euo pipefail
[ "${USERSTAT_DEPS_INSTALLED:-}" = 1 ] && exit 0
purpose=${1:-test}

build=(
  build-essential cmake g++ g++-multilib pkg-config
  googletest libbenchmark-dev
  libcpp-httplib-dev libcpp-httplib-dev:i386 libssl-dev libssl-dev:i386 nlohmann-json3-dev
  libpq-dev libsqlite3-dev libboost-dev libjemalloc-dev
  man-db groff-base help2man shellcheck clang-format-14 abigail-tools
)
package=(dpkg-dev)
test=(
  curl wget openssl iproute2 util-linux procps jq
  clang-14 libclang-rt-14-dev valgrind libc6-dbg:i386
  lintian lld
  postgresql nginx wrk sqlite3 python3 python3-prometheus-client logrotate
  chromium libjs-chart.js
)
case $purpose in
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  test)
    packages=("${build[@]}" "${package[@]}" "${test[@]}")
    # The dashboard's browser test runs on Node.js; Debian's unless one is
    # already installed from elsewhere, whose npm comes with it.
    command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
    ;;
  *)
    echo "install-deps.sh: unknown purpose $purpose (build, package or test)" >&2
    exit 2
    ;;
esac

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

[ "$purpose" = test ] || exit 0
# puppeteer-core for the browser test, exactly as locked, here rather than in
# the test, which runs without a network. It drives the installed Chromium
# and downloads no browser of its own.
browser_test=$(dirname "$0")/../tests/collector/dashboard/browser
if [ ! -d "$browser_test/node_modules/puppeteer-core" ] ||
   [ "$browser_test/package-lock.json" -nt "$browser_test/node_modules/.package-lock.json" ]; then
  (cd "$browser_test" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund)
fi
