#!/usr/bin/env bash
# Installs what is missing, builds (build/), and runs the main job on a fresh simulated host: the
# management-processor simulator, then the tlr service in debug mode on the sample machine, for a few
# seconds of (scaled) service time; then it stops both and shows what the service published.
#
# The host's state lives in a new temporary folder (WINHOST_ROOT), removed afterwards unless
# WINHOST_KEEP_ROOT is set; the machine description is the bundled sample unless WINHOST_MACHINE
# names another. RUN_SECONDS (default 5) bounds how long the service runs before its tree answers. RUN_PROGRAM=tlr_sample_host runs
# the service with a sample collector instead (a table under tornel.900 and a trap in its first
# cycle), which shows a populated tree while the machine's own collectors are not built yet.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DTORNEL_WERROR=ON >/dev/null
cmake --build build

host=$(mktemp -d "${TMPDIR:-/tmp}/winhost-run-XXXXXX")
export WINHOST_ROOT="$host"
export WINHOST_TIME_SCALE="${WINHOST_TIME_SCALE:-10}"
bin=build/bin
xmcsim_pid=""
tlr_pid=""
cleanup() {
  [[ -n "$tlr_pid" ]] && kill -INT "$tlr_pid" 2>/dev/null && wait "$tlr_pid" 2>/dev/null || true
  [[ -n "$xmcsim_pid" ]] && "$bin/xmcsim" stop >/dev/null 2>&1 && wait "$xmcsim_pid" 2>/dev/null || true
  if [[ -z "${WINHOST_KEEP_ROOT:-}" ]]; then rm -rf "$host"; else echo "run: host state kept in $host"; fi
}
trap cleanup EXIT

section() { printf '\n== %s\n' "$*"; }

section "simulated host at $WINHOST_ROOT (platform clock x$WINHOST_TIME_SCALE)"
"$bin/winhost" machine

section "management-processor simulator"
"$bin/xmcsim" serve --driver "${XMCSIM_DRIVER:-xmcmpc}" &
xmcsim_pid=$!
for _ in $(seq 50); do "$bin/xmcsim" status >/dev/null 2>&1 && break; sleep 0.1; done
"$bin/xmcsim" status

program="${RUN_PROGRAM:-tlr}"
section "$program /debug (Ctrl+C once its tree answers, at most ${RUN_SECONDS:-5} s)"
"$bin/$program" /debug &
tlr_pid=$!
# Until the service has registered its subtrees and merged its first collection (the walk answers),
# at most RUN_SECONDS.
for _ in $(seq $((${RUN_SECONDS:-5} * 10))); do
  "$bin/xmcsim" walk 2>/dev/null | grep -q '^ok [1-9]' && break
  sleep 0.1
done
section "the processor sends an event text (xmcsim event)"
"$bin/xmcsim" event --class 2 --code 1F --severity Informational \
  --description "Management processor firmware check passed" || true
sleep 1
section "what the service publishes to the processor (xmcsim walk)"
if ! "$bin/xmcsim" walk; then
  echo "(the shipped service registers no subtree until its collectors are built;" \
    "RUN_PROGRAM=tlr_sample_host ./run.sh shows a sample table)"
fi
section "the MIB-II and host-resources subtrees (xmcsim walk 1.3.6.1.2.1.2, .4, .25)"
for subtree in .1.3.6.1.2.1.2 .1.3.6.1.2.1.4 .1.3.6.1.2.1.25; do
  "$bin/xmcsim" walk "$subtree" || true
done
section "the notifications the processor received (xmcsim traps)"
"$bin/xmcsim" traps || true
kill -INT "$tlr_pid"
wait "$tlr_pid" || echo "run: tlr exited with status $?"
tlr_pid=""

section "event tracing (winhost events)"
"$bin/winhost" events
section "the processor's health log (xmcsim rdq)"
"$bin/xmcsim" rdq
section "the service's registry state"
"$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\qvetlr' /s || true
"$bin/winhost" reg query 'HKLM\SYSTEM\QVTLRHost' || true
if "$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore' >/dev/null 2>&1; then
  section "the registry MIB store and trap store"
  "$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore' /s
fi
