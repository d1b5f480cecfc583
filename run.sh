#!/usr/bin/env bash
# Installs what is missing, builds the programs (build/, with the same configuration as ./test.sh, so
# that a later ./test.sh compiles nothing twice) and shows the package on a fresh simulated host, first
# as the management processor sees it, then as an SNMP manager does:
#
#   1. the management-processor simulator and the tlr service (debug mode, sample machine): the
#      processor's walks of tlr's groups, its event text, the notifications it received;
#   2. the bridge service ksb (after tlr: tlr's start wipes the MIB store ksb fills), which mirrors the
#      processor's MIB into the MIB store and registers the extension agents;
#   3. net-snmp's snmpd (a private port on 127.0.0.1, SMUX off, its modules under tlr's subtrees left
#      out) and snmptrapd, and the SNMP service snmpsvc serving the agents that ksb registered: a
#      manager's snmpwalk of tornel, object counts per region, and a drive-array notification of the
#      processor (xmcsim notify) that travels ksb -> trap store -> drumlin -> snmpsvc -> snmpd and
#      arrives at snmptrapd;
#   4. event tracing, the processor's health log and the registry state (binary values shortened to
#      their length and first 32 bytes), then a summary.
#
# Every process the run starts is stopped at its end, also when a step fails or on Ctrl+C. The host's
# state lives in a new temporary folder (WINHOST_ROOT), removed afterwards unless WINHOST_KEEP_ROOT is
# set; the programs' own output and the build log stay in build/run/. The machine description is the
# bundled sample unless WINHOST_MACHINE names another. RUN_SECONDS (default 5) bounds how long tlr runs
# before its tree answers; RUN_PROGRAM=tlr_sample_host runs the service with a sample collector (a table
# under tornel.900 and a trap in its first cycle) instead of the machine's collectors.
set -euo pipefail
cd "$(dirname "$0")"

program="${RUN_PROGRAM:-tlr}"
# RUN_BUILD_DIR names a build folder to use as it is configured (the run's own test does); otherwise
# the run configures build/ as ./test.sh does. RUN_OUTPUT: where the programs' output goes.
build="${RUN_BUILD_DIR:-build}"
bin="$build/bin"
out="${RUN_OUTPUT:-$build/run}"
tty=0
[[ -t 1 ]] && tty=1

if [[ -z "${RUN_BUILD_DIR:-}" ]]; then
  ./scripts/install-deps.sh
  source scripts/build-env.sh
  tornel_configure "$build"
fi
rm -rf "$out"
mkdir -p "$out"

# The build: one progress line (on a terminal), the whole log in build/run/build.log.
targets=(programs)
[[ "$program" != tlr ]] && targets+=("$program")
build_started=$(date +%s)
((tty)) || echo "run: building ${targets[*]} (log: $out/build.log)"
set +e
cmake --build "$build" --target "${targets[@]}" 2>&1 | tee "$out/build.log" | while IFS= read -r line; do
  if ((tty)) && [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
    printf '\rrun: building %s: %s/%s' "${targets[*]}" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  fi
done
built=${PIPESTATUS[0]}
set -e
((tty)) && printf '\r\033[K'
if ((built != 0)); then
  grep -E 'error|FAILED' "$out/build.log" | head -20 || true
  echo "run: the build failed; the whole log is $out/build.log"
  exit 1
fi
echo "run: built in $(($(date +%s) - build_started)) s (log: $out/build.log)"
shown_started=$(date +%s)

host=$(mktemp -d "${TMPDIR:-/tmp}/winhost-run-XXXXXX")
export WINHOST_ROOT="$host"
export WINHOST_TIME_SCALE="${WINHOST_TIME_SCALE:-10}"
# net-snmp's programs keep to the host root: no system or user configuration, MIB files or state.
mkdir -p "$host/snmp/persist" "$host/snmp/conf"
export SNMP_PERSISTENT_DIR="$host/snmp/persist" SNMPCONFPATH="$host/snmp/conf" MIBDIRS="$host/snmp/conf" MIBS=
tornel=".1.3.6.1.4.1.$(sed -n 's/^#define TORNEL_ENTERPRISE \([0-9]*\).*/\1/p' "$build/generated/tornel_config.h")"

# Every process the run starts, stopped in reverse order at the end (the signal each one stops on).
pids=()
names=()
signals=()
started() {
  pids+=("$1")
  names+=("$2")
  signals+=("$3")
}
stop_one() {
  local pid=$1 signal=$2
  kill -0 "$pid" 2>/dev/null || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
}
stop_named() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if [[ "${names[i]}" == "$1" && -n "${pids[i]}" ]]; then
      stop_one "${pids[i]}" "${signals[i]}"
      pids[i]=""
    fi
  done
}
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [[ -n "${pids[i]}" ]] && stop_one "${pids[i]}" "${signals[i]}"
  done
  if [[ -z "${WINHOST_KEEP_ROOT:-}" ]]; then rm -rf "$host"; else echo "run: host state kept in $host"; fi
  ((status == 0)) || echo "run: stopped early (status $status); the programs' output is in $out/"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

section() { printf '\n== %s\n' "$*"; }
# Waits up to $1 tenths of a second until the command after it succeeds.
wait_for() {
  local tenths=$1
  shift
  for _ in $(seq "$tenths"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
# `winhost reg query ... /s` output, tightened: keys without values left out, each binary value
# shortened to its length and its first 32 bytes.
registry_view() {
  awk '/^HKEY_/ { key = $0; shown_key = 0; next }
    /^$/ { next }
    {
      if (!shown_key) { print ""; print key; shown_key = 1 }
      at = index($0, "    REG_BINARY    ")
      if (at == 0) { print; next }
      hex = substr($0, at + 18)
      bytes = length(hex) / 2
      if (bytes > 32) hex = substr(hex, 1, 64) "..."
      printf "%s    REG_BINARY    (%d bytes) %s\n", substr($0, 1, at - 1), bytes, hex
    }'
}
free_udp_port() {
  python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

section "simulated host at $WINHOST_ROOT (platform clock x$WINHOST_TIME_SCALE)"
"$bin/winhost" machine

section "management-processor simulator"
"$bin/xmcsim" serve --driver "${XMCSIM_DRIVER:-xmcmpc}" >"$out/xmcsim.out" 2>&1 &
started $! xmcsim TERM
wait_for 50 "$bin/xmcsim" status
"$bin/xmcsim" status

# The volume sampler's interval (default 300 s), short enough that the run shows its records.
"$bin/winhost" reg add 'HKLM\System\CurrentControlSet\Services\qvetlr\Parameters' \
  /v PollInterval_OSVolumeUtilization /t REG_DWORD /d 5 /f >/dev/null

section "$program /debug (output in $out/tlr.out)"
"$bin/$program" /debug >"$out/tlr.out" 2>&1 &
started $! tlr INT
# Until the service has registered its subtrees and merged its first collection (the walk answers).
walk_answers() { "$bin/xmcsim" walk "${1:-}" 2>/dev/null | grep -q "${2:-^ok [1-9]}"; }
wait_for $((${RUN_SECONDS:-5} * 10)) walk_answers "" || echo "run: $program's tree did not answer in ${RUN_SECONDS:-5} s"
section "the processor sends an event text (xmcsim event)"
"$bin/xmcsim" event --class 2 --code 1F --severity Informational \
  --description "Management processor firmware check passed" || true
if [[ "$program" != tlr ]]; then
  section "what the service publishes to the processor (xmcsim walk)"
  "$bin/xmcsim" walk || true
else
  section "the host group (xmcsim walk $tornel.11)"
  "$bin/xmcsim" walk "$tornel.11" || true
  # The OS-management group is collected on demand: a walk asks for it and a later one shows it; its
  # first sample lands on the second collection.
  wait_for 100 walk_answers "$tornel.19" "^$tornel.19.2.6.1.0" || true
  section "the OS-management group (xmcsim walk $tornel.19)"
  "$bin/xmcsim" walk "$tornel.19" || true
  # The NIC group registers once the network adapter collector it hosts has written its first pass.
  wait_for 100 walk_answers "$tornel.18" "^$tornel.18.1" || true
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
section "ksb, the bridge service (output in $out/ksb.out)"
"$bin/ksb" >"$out/ksb.out" 2>&1 &
started $! ksb TERM
store_key='HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore'
if wait_for 200 "$bin/winhost" reg query "$store_key\\TornelHost\\OsPerf" /v MibStats; then
  echo "ksb mirrored the processor's MIB into the MIB store and registered the extension agents:"
  "$bin/winhost" reg query 'HKLM\System\CurrentControlSet\Services\SNMP\Parameters\ExtensionAgents' |
    awk '/REG_SZ/ { print "  " $1 " -> " $3 }'
else
  echo "run: ksb wrote no MIB store in 20 s"
fi

# A manager's view: snmpd as AgentX master, snmptrapd taking its notifications, snmpsvc serving the
# agents ksb registered.
snmp_port=$(free_udp_port)
trap_port=$(free_udp_port)
section "snmpd on 127.0.0.1:$snmp_port, snmptrapd on 127.0.0.1:$trap_port, snmpsvc serving the agents"
printf 'disableAuthorization yes\n' >"$host/snmp/snmptrapd.conf"
snmptrapd -f -Lf "$out/snmptrapd.log" -On -X -C -c "$host/snmp/snmptrapd.conf" "udp:127.0.0.1:$trap_port" \
  >"$out/snmptrapd.out" 2>&1 &
started $! snmptrapd TERM
cat >"$host/snmp/snmpd.conf" <<EOF
[snmp] clientaddr 127.0.0.1
master agentx
agentXSocket unix:$host/agentx.sock
agentXTimeout 10
agentaddress udp:127.0.0.1:$snmp_port
rocommunity public 127.0.0.1
trapsess -v2c -c public 127.0.0.1:$trap_port
[snmp] persistentDir $host/snmp/persist
EOF
snmpd -f -Lf "$out/snmpd.log" -C -c "$host/snmp/snmpd.conf" -I -smux \
  -I "-$(grep -v '^#' scripts/snmpd-modules-under-tlr | paste -sd,)" >"$out/snmpd.out" 2>&1 &
started $! snmpd TERM
wait_for 100 grep -q "NET-SNMP version" "$out/snmpd.log" || echo "run: snmpd did not come up (see $out/snmpd.log)"
wait_for 100 grep -q "NET-SNMP version" "$out/snmptrapd.log" || echo "run: snmptrapd did not come up"
"$bin/snmpsvc" run --agentx "unix:$host/agentx.sock" >"$out/snmpsvc.out" 2>&1 &
started $! snmpsvc TERM
wait_for 100 grep -q '"connected": *true' "$host/snmpsvc/status.json" || echo "run: snmpsvc did not connect to snmpd"
# What loaded, and the regions each agent serves.
python3 - "$host/snmpsvc/agents.json" <<'EOF' || true
import json, sys
for agent in json.load(open(sys.argv[1])):
    name = agent["path"].split("\\")[-1]
    if agent.get("loaded"):
        print(f"  {name:14} serves {' '.join(agent['regions'])}")
    else:
        print(f"  {name:14} not loaded: {agent.get('problem', '?').split(': ')[-1]}")
EOF

section "snmpwalk -v2c -c public -On 127.0.0.1:$snmp_port $tornel (objects per region)"
snmpwalk -v2c -c public -On -t 5 -r 1 "127.0.0.1:$snmp_port" "$tornel" >"$out/snmpwalk.txt" 2>"$out/snmpwalk.err" || true
walked=$(grep -c " = " "$out/snmpwalk.txt" || true)
awk -v root="$tornel." 'index($0, root) == 1 {
    rest = substr($0, length(root) + 1)
    split(rest, arcs, ".")
    count[arcs[1] + 0]++
  }
  END { for (arc in count) printf "  %s%-4s %4d objects\n", root, arc, count[arc] }' "$out/snmpwalk.txt" | sort -t. -k9,9n
head -5 "$out/snmpwalk.txt"
echo "  ... $walked objects in all ($out/snmpwalk.txt)"

section "a drive-array notification: xmcsim notify -> ksb -> trap store -> drumlin -> snmpsvc -> snmpd -> snmptrapd"
# Logical drive 1 of controller 1 failed (3034, status 3).
"$bin/xmcsim" notify 3034 '.1.3.6.1.2.1.1.5.0 = STRING: "sample-host"' "$tornel.11.2.11.1.0 = INTEGER: 4" \
  "$tornel.3.2.2.1.1.20.1 = STRING: \"Array controller in slot 0\"" "$tornel.3.2.3.1.1.1.1.1 = INTEGER: 1" \
  "$tornel.3.2.3.1.1.2.1.1 = INTEGER: 1" "$tornel.3.2.3.1.1.4.1.1 = INTEGER: 3" || true
trap_received=0
if wait_for 300 grep -q "OID: $tornel.0.3034" "$out/snmptrapd.log"; then
  trap_received=1
  echo "snmptrapd received:"
  grep -A1 "OID: $tornel.0.3034" "$out/snmptrapd.log" | tr '\t' '\n' | sed 's/^/  /'
else
  echo "run: snmptrapd received no drive-array notification in 30 s (see $out/snmptrapd.log)"
fi

stop_named snmpsvc
stop_named snmpd
stop_named snmptrapd
stop_named ksb
stop_named tlr

section "event tracing (winhost events)"
"$bin/winhost" events
section "the processor's health log (xmcsim rdq)"
"$bin/xmcsim" rdq
section "the service's registry state"
"$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\qvetlr' /s | registry_view || true
for key in 'HKLM\SYSTEM\QVTLRHost' 'HKLM\SYSTEM\QVTLRNetwork' "$store_key"; do
  if "$bin/winhost" reg query "$key" >/dev/null 2>&1; then
    section "winhost reg query $key /s"
    "$bin/winhost" reg query "$key" /s | registry_view
  fi
done
stop_named xmcsim

section "summary"
echo "ran:       xmcsim, $program, ksb, snmpd, snmptrapd, snmpsvc on $WINHOST_ROOT (clock x$WINHOST_TIME_SCALE)"
echo "answered:  snmpwalk of tornel through snmpd: $walked objects; drive-array trap at snmptrapd: $( ((trap_received)) && echo yes || echo no)"
echo "output:    $out/ (build.log, each program's .out and .log, snmpwalk.txt); shown in $(($(date +%s) - shown_started)) s after the build"
((walked > 0 && trap_received)) || exit 1
