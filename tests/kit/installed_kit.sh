# shellcheck shell=bash disable=SC2154 # source_dir and build are the caller's
# Sourced by the kit's tests once source_dir and build are set: a fresh work
# folder, removed on exit, the failure count, and the build installed into
# $work/prefix as an integrator gets it.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/failure_count.sh
. "$source_dir/scripts/failure_count.sh"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
