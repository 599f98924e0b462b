#!/usr/bin/env bash
# The floor check on libraries that break the floor: it must fail and name
# every fault.
#   floor_check_sees_faults.sh CHECK BREAKER DEPENDENCY
set -uo pipefail
check=$1 breaker=$2 dependency=$3
failed=0

expect() {  # $1: the check's output, $2: its exit status, then one extended regex per expected line
    local out=$1 status=$2
    shift 2
    if [ "$status" -ne 1 ]; then
        echo "FAIL: the check exited with $status, not 1"
        failed=1
    fi
    for pattern in "$@"; do
        if ! grep -qE -- "$pattern" <<<"$out"; then
            echo "FAIL: no line matches: $pattern"
            failed=1
        fi
    done
}

out=$("$check" "$breaker")
status=$?
echo "$out"
expect "$out" "$status" \
    "^$breaker: exports a symbol outside the interface: make_string\\[abi:cxx11\\]\\(int\\)\$" \
    "^$breaker: needs GLIBC_2\\.3[4-9] from libc\\.so\\.6 \\(newest allowed: GLIBC_2\\.17\\), for: .*dlsym" \
    "^$breaker: needs GLIBCXX_3\\.4\\.(2[2-9]|[3-9][0-9]) from libstdc\\+\\+\\.so\\.6 \\(newest allowed: GLIBCXX_3\\.4\\.21\\), for: .*std::filesystem" \
    "^$breaker: needs CXXABI_1\\.3\\.(1[0-9]) from libstdc\\+\\+\\.so\\.6 \\(newest allowed: CXXABI_1\\.3\\.9\\), for: .*__cxa_init_primary_exception" \
    "^$breaker: needs the library $(basename "$dependency")\$"
if grep -q "within the floor" <<<"$out"; then
    echo "FAIL: the check passed the breaker"
    failed=1
fi

out=$("$check" "$dependency")
status=$?
echo "$out"
expect "$out" "$status" \
    "^$dependency: exports a symbol outside the interface: floor_breaker_dependency\\(\\)\$" \
    "^$dependency: does not export send_user_stat\$" \
    "^$dependency: does not export make_string\$" \
    "^$dependency: does not export GetInstalledZarvoProducts\\[abi:cxx11\\]\\(\\)\$"

exit "$failed"
