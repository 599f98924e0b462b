#!/usr/bin/env bash
# Rewrites the ABI baselines in abi/ from the x86-64 and the i386 build of the
# plug-in. Run it, and commit the baselines, in the same commit as a
# deliberate change to the exported functions or the types they use; the
# tests abi_matches_baseline compare each build against its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
for preset in x86-64 i386; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target userstat >/dev/null
  # Only what the exports reach, without paths or source locations, so that
  # the file changes only when the binary interface does. The unstripped
  # library is read: a stripped one holds the symbol names only.
  abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
    --type-id-style hash --drop-undefined-syms \
    --out-file "abi/libuserstat-$preset.abi" "build/$preset/libuserstat.so"
  echo "abi/libuserstat-$preset.abi: $(grep -c '<elf-symbol ' "abi/libuserstat-$preset.abi") exported functions"
done
