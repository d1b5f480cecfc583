#!/usr/bin/env bash
# Runs the tests of a build as on a machine where nothing ran before: a fresh, empty HOME (which must
# stay empty) and none of net-snmp's machine state. Where the shell may make a mount namespace of its own (root, unshare),
# /var/lib/snmp is an empty read-only folder for the tests (a program that still wrote there would
# fail); elsewhere the run checks that /var/lib/snmp is exactly as before. Nothing outside the build
# and the temporary folders is changed.
#   scripts/fresh-machine-tests.sh [BUILD-FOLDER [CTEST ARGUMENTS...]]    (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
jobs=${TORNEL_TEST_JOBS:-$(($(nproc) * 2 > 8 ? $(nproc) * 2 : 8))}
home=$(mktemp -d "${TMPDIR:-/tmp}/fresh-home-XXXXXX")
trap 'rm -rf "$home"' EXIT

# What /var/lib/snmp holds (names, sizes, times), or that there is none.
fingerprint() {
  if [[ -e /var/lib/snmp ]]; then find /var/lib/snmp -printf '%p %s %T@\n' | sort; else echo "none"; fi
}
before=$(fingerprint)

tests=(env -i PATH="$PATH" HOME="$home" USER="${USER:-$(id -un)}" LANG=C.UTF-8 TMPDIR="${TMPDIR:-/tmp}"
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@")
if [[ $(id -u) -eq 0 && -d /var/lib/snmp ]] && unshare --mount --propagation private true 2>/dev/null; then
  echo "fresh-machine-tests: HOME=$home, /var/lib/snmp empty and read-only"
  unshare --mount --propagation private bash -c \
    'mount -t tmpfs -o ro,size=1m,mode=755 tmpfs /var/lib/snmp && exec "$@"' fresh "${tests[@]}"
else
  echo "fresh-machine-tests: HOME=$home, /var/lib/snmp checked before and after"
  "${tests[@]}"
fi

status=0
if [[ -n "$(find "$home" -mindepth 1 -print -quit)" ]]; then
  echo "fresh-machine-tests: the tests wrote into HOME:"
  find "$home" -mindepth 1 | head -20
  status=1
fi
if [[ "$(fingerprint)" != "$before" ]]; then
  echo "fresh-machine-tests: the tests changed /var/lib/snmp:"
  diff <(echo "$before") <(fingerprint) || true
  status=1
fi
((status == 0)) && echo "fresh-machine-tests: HOME and /var/lib/snmp untouched"
exit "$status"
