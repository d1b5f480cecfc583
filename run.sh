#!/usr/bin/env bash
# Installs what is missing, builds (build/), and runs the main job on a fresh simulated host: the
# management-processor simulator, then the tlr service in debug mode on the sample machine, for a few
# seconds of (scaled) service time; then it stops both and shows what the service published.
#
# The host's state lives in a new temporary folder (WINHOST_ROOT), removed afterwards unless
# WINHOST_KEEP_ROOT is set; the machine description is the bundled sample unless WINHOST_MACHINE
# names another. RUN_SECONDS (default 5) bounds how long the service runs before its tree answers. RUN_PROGRAM=tlr_sample_host runs
# the service with a sample collector instead (a table under tornel.900 and a trap in its first
# cycle), which shows a populated tree while the machine's own collectors are not built yet. After the
# service, the bridge service ksb runs against the simulator and one notification is raised.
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
ksb_pid=""
cleanup() {
  [[ -n "$ksb_pid" ]] && kill -TERM "$ksb_pid" 2>/dev/null && wait "$ksb_pid" 2>/dev/null || true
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

# The volume sampler's interval (default 300 s), short enough that the run shows its records.
"$bin/winhost" reg add 'HKLM\System\CurrentControlSet\Services\qvetlr\Parameters' \
  /v PollInterval_OSVolumeUtilization /t REG_DWORD /d 5 /f >/dev/null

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
if [[ "$program" != tlr ]]; then
  section "what the service publishes to the processor (xmcsim walk)"
  "$bin/xmcsim" walk || true
else
  tornel=".1.3.6.1.4.1.$(sed -n 's/^#define TORNEL_ENTERPRISE \([0-9]*\).*/\1/p' build/generated/tornel_config.h)"
  section "the host group (xmcsim walk $tornel.11)"
  "$bin/xmcsim" walk "$tornel.11" || true
  # The OS-management group is collected on demand: a walk asks for it and a later one shows it; its
  # first sample lands on the second collection.
  for _ in $(seq 40); do
    "$bin/xmcsim" walk "$tornel.19" 2>/dev/null | grep -q "^$tornel.19.2.6.1.0" && break
    sleep 0.25
  done
  section "the OS-management group (xmcsim walk $tornel.19)"
  "$bin/xmcsim" walk "$tornel.19" || true
  # The NIC group registers once the network adapter collector it hosts has written its first pass.
  for _ in $(seq 40); do
    "$bin/xmcsim" walk "$tornel.18" 2>/dev/null | grep -q "^$tornel.18.1" && break
    sleep 0.25
  done
  section "the NIC group (xmcsim walk $tornel.18)"
  "$bin/xmcsim" walk "$tornel.18" || true
fi
section "the MIB-II and host-resources subtrees (xmcsim walk 1.3.6.1.2.1.2, .4, .25)"
for subtree in .1.3.6.1.2.1.2 .1.3.6.1.2.1.4 .1.3.6.1.2.1.25; do
  "$bin/xmcsim" walk "$subtree" || true
done
section "the notifications the processor received (xmcsim traps)"
"$bin/xmcsim" traps || true
# The bridge service: registers the extension agents, creates the MIB store's keys, writes the group
# headers from the processor's answers and stores the processor's notifications as trap records.
section "ksb (the bridge service) and one notification of the processor (xmcsim notify)"
"$bin/ksb" &
ksb_pid=$!
for _ in $(seq 100); do
  "$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore\TornelHost\OsPerf' \
    /v MibStats >/dev/null 2>&1 && break
  sleep 0.1
done
"$bin/xmcsim" notify 9001 || true
sleep 1
kill -TERM "$ksb_pid" 2>/dev/null || true
wait "$ksb_pid" || echo "run: ksb exited with status $?"
ksb_pid=""
kill -INT "$tlr_pid"
wait "$tlr_pid" || echo "run: tlr exited with status $?"
tlr_pid=""

section "event tracing (winhost events)"
"$bin/winhost" events
section "the processor's health log (xmcsim rdq)"
"$bin/xmcsim" rdq
section "the service's registry state"
"$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\qvetlr' /s || true
if "$bin/winhost" reg query 'HKLM\SYSTEM\QVTLRHost' >/dev/null 2>&1; then
  section "the host state: heartbeat, page-file samples and thresholds"
  "$bin/winhost" reg query 'HKLM\SYSTEM\QVTLRHost' /s
fi
if "$bin/winhost" reg query 'HKLM\SYSTEM\QVTLRNetwork' >/dev/null 2>&1; then
  section "the network adapter collector's tree (winhost reg query HKLM\\SYSTEM\\QVTLRNetwork /s)"
  "$bin/winhost" reg query 'HKLM\SYSTEM\QVTLRNetwork' /s
fi
if "$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore' >/dev/null 2>&1; then
  section "the registry MIB store and trap store"
  "$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore' /s
fi
