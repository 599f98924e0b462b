# shellcheck shell=bash
# Sourced by the check scripts, which go on after a failure so that one run
# reports all of them: fail says what failed and counts it, and
# end_if_failed ends the script when any did.
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Ends the script with status 1 and "NAME: N WHAT" when anything failed.
#   end_if_failed NAME WHAT
end_if_failed() {
  if [ "$failures" -ne 0 ]; then
    echo "$1: $failures $2"
    exit 1
  fi
}
