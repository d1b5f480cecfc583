#!/usr/bin/env bash
# A measured run, not a test: the resident memory of the bridge service `ksb` and of the SNMP service
# `snmpsvc` with its extension agents, under steady traffic, for as long as asked (an hour by default).
#
# On a fresh simulated host it starts the processor simulator (serving the sample machine's MIB), `ksb`
# by hand with the shortest poll interval (10 s of platform time, so a full refresh every 10 s) and
# `snmpsvc run` with a private snmpd. The platform clock runs WINHOST_TIME_SCALE times faster, so the
# refreshes, trap polls and the agents' own timers come that much more often. Every TRAFFIC_SECONDS of
# real time it then
#   - walks the enterprise tree through snmpd (snmpd -> snmpsvc -> the agents -> the MIB store),
#   - raises a Notify at the processor that the storage agent decodes (3034, a logical drive's change),
#   - and one that no agent knows (9001), which stays in the trap store until the store's bound,
# and every SAMPLE_MINUTES it reads VmRSS of ksb, snmpsvc and snmpd from /proc. The warm-up covers the
# filling of the trap store with the unknown traps (512 records, about 9 minutes at one a second):
# from then on each stored record makes room by deleting the oldest, whose enumeration reads the whole
# store, and ksb's memory steps up once. At the end it prints
# the series and the growth of each from the first sample after the warm-up to the last, and what
# the traffic did (walks, traps sent by the agents, records in the trap store).
#
# Usage: bench/ksb_snmpsvc_memory_run.sh [BUILD_DIR]    (default: build; build first)
# Settings (environment, with their defaults):
#   RUN_MINUTES=60         real minutes to run
#   SAMPLE_MINUTES=2       real minutes between samples
#   WARMUP_MINUTES=10      samples before this are shown but not counted in the growth
#   TRAFFIC_SECONDS=1      real seconds between rounds of traffic
#   WINHOST_TIME_SCALE=20  platform time runs this many times faster (a refresh every 0.5 s)
#   SNMPD_PORT=            the private snmpd's port on 127.0.0.1 (default: a free one)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bin="$build/bin"
for program in xmcsim ksb snmpsvc winhost; do
  [[ -x "$bin/$program" ]] || { echo "ksb_snmpsvc_memory_run: $bin/$program is missing; build first" >&2; exit 2; }
done
command -v snmpwalk >/dev/null || { echo "ksb_snmpsvc_memory_run: snmpwalk is missing (net-snmp)" >&2; exit 2; }

export WINHOST_TIME_SCALE="${WINHOST_TIME_SCALE:-20}"
run_minutes=${RUN_MINUTES:-60}
sample_minutes=${SAMPLE_MINUTES:-2}
warmup_minutes=${WARMUP_MINUTES:-10}
traffic_seconds=${TRAFFIC_SECONDS:-1}
port=${SNMPD_PORT:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
enterprise=$(awk '/#define TORNEL_ENTERPRISE/ { sub(/u$/, "", $3); print $3 }' "$build/generated/tornel_config.h")
tornel=".1.3.6.1.4.1.${enterprise:-32473}"

host=$(mktemp -d "${TMPDIR:-/tmp}/ksb-snmpsvc-memory-XXXXXX")
export WINHOST_ROOT="$host"
xmcsim_pid=""
ksb_pid=""
snmpsvc_pid=""
cleanup() {
  [[ -n "$snmpsvc_pid" ]] && kill -TERM "$snmpsvc_pid" 2>/dev/null && wait "$snmpsvc_pid" 2>/dev/null || true
  [[ -n "$ksb_pid" ]] && kill -TERM "$ksb_pid" 2>/dev/null && wait "$ksb_pid" 2>/dev/null || true
  [[ -n "$xmcsim_pid" ]] && "$bin/xmcsim" stop >/dev/null 2>&1 && wait "$xmcsim_pid" 2>/dev/null || true
  rm -rf "$host"
}
trap cleanup EXIT

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
alive() { kill -0 "$1" 2>/dev/null; }
# Seconds since the epoch, with fractions.
now() { date +%s.%N; }

"$bin/xmcsim" serve >"$host/xmcsim.out" 2>&1 &
xmcsim_pid=$!
for _ in $(seq 100); do "$bin/xmcsim" status >/dev/null 2>&1 && break; sleep 0.05; done

# The shortest poll interval: a full refresh every 10 s of platform time.
"$bin/winhost" reg add 'HKLM\System\CurrentControlSet\Services\qvetlr\Parameters' /v PollInterval \
  /t REG_DWORD /d 10 /f >/dev/null
"$bin/ksb" >"$host/ksb.out" 2>&1 &
ksb_pid=$!
for _ in $(seq 200); do grep -q "refresh:" "$host/ksb.out" && break; sleep 0.05; done
grep -q "refresh:" "$host/ksb.out" || { echo "ksb did not refresh" >&2; cat "$host/ksb.out" >&2; exit 1; }

"$bin/snmpsvc" run --snmpd-port "$port" >"$host/snmpsvc.out" 2>&1 &
snmpsvc_pid=$!
for _ in $(seq 200); do
  grep -q '"connected": true' "$host/snmpsvc/status.json" 2>/dev/null && break
  sleep 0.05
done
snmpd_pid=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["snmpd"]["pid"])' \
  "$host/snmpsvc/status.json")

walk() { snmpwalk -v2c -c public -On -t 5 -r 0 "127.0.0.1:$port" "$tornel" 2>/dev/null | wc -l; }
first_walk=$(walk)
echo "ksb, snmpsvc (agents: $(grep -c '"loaded": true' "$host/snmpsvc/agents.json" || true) loaded) and snmpd on" \
  "port $port; the walk gives $first_walk objects; clock x$WINHOST_TIME_SCALE; traffic every ${traffic_seconds} s;" \
  "$run_minutes minutes"

# A logical-drive trap of the storage agent, with the bindings its decoder expects.
decodable=("3034" ".1.3.6.1.2.1.1.5.0" "=" "STRING:" '"memory-run"' "$tornel.11.2.11.1.0" "=" "INTEGER:" "4"
  "$tornel.3.2.2.1.1.20.1" "=" "STRING:" '"controller"' "$tornel.3.2.3.1.1.1.1.2" "=" "INTEGER:" "1"
  "$tornel.3.2.3.1.1.2.1.2" "=" "INTEGER:" "2" "$tornel.3.2.3.1.1.4.1.2" "=" "INTEGER:" "3")
undecodable=("9001" "$tornel.1.1.1.0")
rounds=0
walks_failed=0
notifies_failed=0
printf '%8s  %12s  %12s  %12s\n' "minute" "ksb kB" "snmpsvc kB" "snmpd kB"
minutes=()
ksb_series=()
snmpsvc_series=()
snmpd_series=()
start=$(now)
next_sample=0
while :; do
  elapsed=$(awk -v s="$start" -v n="$(now)" 'BEGIN { printf "%.3f", (n - s) / 60 }')
  if awk -v e="$elapsed" -v t="$next_sample" 'BEGIN { exit !(e >= t) }'; then
    for pid in "$ksb_pid" "$snmpsvc_pid" "$xmcsim_pid"; do
      alive "$pid" || { echo "a process ended early" >&2; tail -5 "$host"/*.out >&2; exit 1; }
    done
    minutes+=("$next_sample")
    ksb_series+=("$(rss_kb "$ksb_pid")")
    snmpsvc_series+=("$(rss_kb "$snmpsvc_pid")")
    snmpd_series+=("$(rss_kb "$snmpd_pid")")
    printf '%8d  %12d  %12d  %12d\n' "$next_sample" "${ksb_series[-1]}" "${snmpsvc_series[-1]}" "${snmpd_series[-1]}"
    ((next_sample >= run_minutes)) && break
    next_sample=$((next_sample + sample_minutes))
  fi
  round_start=$(now)
  [[ "$(walk)" -gt 0 ]] || walks_failed=$((walks_failed + 1))
  "$bin/xmcsim" notify "${decodable[@]}" >/dev/null 2>&1 || notifies_failed=$((notifies_failed + 1))
  "$bin/xmcsim" notify "${undecodable[@]}" >/dev/null 2>&1 || notifies_failed=$((notifies_failed + 1))
  rounds=$((rounds + 1))
  rest=$(awk -v s="$round_start" -v n="$(now)" -v t="$traffic_seconds" 'BEGIN { r = t - (n - s); print (r > 0 ? r : 0) }')
  sleep "$rest"
done

# From the first sample after the warm-up to the last: the change end to end, the range, the means of
# the first and second half and the least-squares trend (a series that swings with the allocator's
# arenas is judged by the last two, not by its two ends).
growth() {
  local name=$1
  shift
  local series=("$@") first=""
  for i in "${!minutes[@]}"; do
    if ((minutes[i] >= warmup_minutes)); then first=$i; break; fi
  done
  [[ -n "$first" ]] || return 0
  for i in $(seq "$first" $((${#series[@]} - 1))); do echo "${minutes[$i]} ${series[$i]}"; done |
    awk -v name="$name" '
      { x[NR] = $1; y[NR] = $2; sx += $1; sy += $2 }
      END {
        n = NR; mx = sx / n; my = sy / n; lo = hi = y[1]
        for (i = 1; i <= n; i++) {
          sxy += (x[i] - mx) * (y[i] - my); sxx += (x[i] - mx) ^ 2
          if (y[i] < lo) lo = y[i]; if (y[i] > hi) hi = y[i]
          if (i <= int(n / 2)) a += y[i]; else b += y[i]
        }
        h = int(n / 2)
        printf "%-8s minute %d to %d: %+d kB end to end; range %d..%d kB; halves %.0f / %.0f kB; trend %+.0f kB/h\n",
               name, x[1], x[n], y[n] - y[1], lo, hi, (h ? a / h : 0), (n - h ? b / (n - h) : 0),
               (sxx > 0 ? 60 * sxy / sxx : 0)
      }'
}
growth ksb "${ksb_series[@]}"
growth snmpsvc "${snmpsvc_series[@]}"
growth snmpd "${snmpd_series[@]}"
traps_sent=$(python3 -c 'import json, sys; print(sum(a.get("traps_sent", 0) for a in json.load(open(sys.argv[1]))))' \
  "$host/snmpsvc/agents.json" 2>/dev/null || echo "?")
stored=$("$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore\Traps' 2>/dev/null |
  grep -c REG_BINARY || true)
refreshes=$(grep -c "refresh:" "$host/ksb.out" || true)
echo "rounds of traffic: $rounds (walks failed: $walks_failed, notifies failed: $notifies_failed);" \
  "ksb refreshes: $refreshes; traps the agents sent: $traps_sent; records left in the trap store: $stored"
