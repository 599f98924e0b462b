# shellcheck shell=bash
# The first line every bench script prints: when and on what its figures were
# measured. A guide quotes a script's output whole, this line with it, so no
# figure is ever read without its date and machine.
measured_on() {
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on" \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(nproc --all) cores, Linux $(uname -r)"
}
