#!/usr/bin/env bash
# A measured run, not a test: the resident memory of the service over an hour of collection cycles.
#
# It starts the processor simulator and the service with a sample collector (tlr_sample_host: the
# service as shipped plus one collector that publishes TLR_SAMPLE_OBJECTS objects under tornel.900)
# on a fresh simulated host whose clock runs WINHOST_TIME_SCALE times faster than real time. Every
# SAMPLE_MINUTES of service time it reads the service's VmRSS from /proc and lets the processor walk
# the whole table once (so that the answering path runs too); at the end it stops both and prints
# the series and the growth from the first sample after the warm-up to the last.
#
# Usage: bench/tlr_memory_run.sh [BUILD_DIR]          (default: build; run ./run.sh or build first)
# Settings (environment, with their defaults):
#   WINHOST_TIME_SCALE=200     service time runs this many times faster (an hour takes 18 s)
#   TLR_SAMPLE_OBJECTS=4000    objects the sample collector publishes each cycle
#   TLR_SAMPLE_INTERVAL=30     seconds of service time between collection cycles
#   TLR_SAMPLE_TRAPS=100000    cycles that raise a trap (each one stored and sent): by default every
#                              cycle does, so the trap store also counts the cycles that ran
#   RUN_MINUTES=60             service time to run
#   SAMPLE_MINUTES=5           service time between samples
#   WARMUP_MINUTES=10          samples before this are shown but not counted in the growth
#   XMCSIM_DRIVER=xmcmpc       the channel driver kind the simulator offers (xmcmpc or kpzci)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bin="$build/bin"
for program in tlr_sample_host xmcsim; do
  [[ -x "$bin/$program" ]] || { echo "tlr_memory_run: $bin/$program is missing; build first" >&2; exit 2; }
done

export WINHOST_TIME_SCALE="${WINHOST_TIME_SCALE:-200}"
export TLR_SAMPLE_OBJECTS="${TLR_SAMPLE_OBJECTS:-4000}"
export TLR_SAMPLE_INTERVAL="${TLR_SAMPLE_INTERVAL:-30}"
export TLR_SAMPLE_TRAPS="${TLR_SAMPLE_TRAPS:-100000}"
export XMCSIM_DRIVER="${XMCSIM_DRIVER:-xmcmpc}"
enterprise=$(awk '/#define TORNEL_ENTERPRISE/ { sub(/u$/, "", $3); print $3 }' "$build/generated/tornel_config.h")
table=".1.3.6.1.4.1.${enterprise:-32473}.900"
run_minutes=${RUN_MINUTES:-60}
sample_minutes=${SAMPLE_MINUTES:-5}
warmup_minutes=${WARMUP_MINUTES:-10}

host=$(mktemp -d "${TMPDIR:-/tmp}/tlr-memory-XXXXXX")
export WINHOST_ROOT="$host"
xmcsim_pid=""
service_pid=""
cleanup() {
  [[ -n "$service_pid" ]] && kill -INT "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null || true
  [[ -n "$xmcsim_pid" ]] && "$bin/xmcsim" stop >/dev/null 2>&1 && wait "$xmcsim_pid" 2>/dev/null || true
  rm -rf "$host"
}
trap cleanup EXIT

# Real seconds for a number of service-time minutes.
real_seconds() { awk -v m="$1" -v s="$WINHOST_TIME_SCALE" 'BEGIN { printf "%.3f", m * 60 / s }'; }
# The number of objects a walk of the table gives (the walk's first line is "ok N object(s)").
walk_count() {
  local reply
  reply=$("$bin/xmcsim" walk "$table" 2>/dev/null || true)
  reply=${reply%%$'\n'*}
  [[ "$reply" == ok* ]] && awk '{ print $2 }' <<<"$reply" || echo "?"
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$service_pid/status"; }

"$bin/xmcsim" serve >"$host/xmcsim.out" 2>&1 &
xmcsim_pid=$!
for _ in $(seq 100); do "$bin/xmcsim" status >/dev/null 2>&1 && break; sleep 0.05; done

"$bin/tlr_sample_host" /debug >"$host/service.out" 2>&1 &
service_pid=$!
# Running once the first collection is answered.
for _ in $(seq 600); do
  [[ "$(walk_count)" == "$TLR_SAMPLE_OBJECTS" ]] && break
  kill -0 "$service_pid" 2>/dev/null || { cat "$host/service.out" >&2; exit 1; }
  sleep 0.1
done

echo "tlr_sample_host: $TLR_SAMPLE_OBJECTS objects, a cycle every $TLR_SAMPLE_INTERVAL s, clock x$WINHOST_TIME_SCALE," \
  "driver $XMCSIM_DRIVER"
printf '%8s  %10s  %8s\n' "minute" "VmRSS kB" "objects"
minutes=()
series=()
for ((minute = 0; minute <= run_minutes; minute += sample_minutes)); do
  if ((minute > 0)); then sleep "$(real_seconds "$sample_minutes")"; fi
  kill -0 "$service_pid" 2>/dev/null || { echo "the service ended early" >&2; cat "$host/service.out" >&2; exit 1; }
  objects=$(walk_count)
  rss=$(rss_kb)
  minutes+=("$minute")
  series+=("$rss")
  printf '%8d  %10d  %8s\n' "$minute" "$rss" "$objects"
done

first=""
for i in "${!minutes[@]}"; do
  if ((minutes[i] >= warmup_minutes)); then first=$i; break; fi
done
if [[ -n "$first" ]]; then
  last=$((${#series[@]} - 1))
  awk -v a="${series[$first]}" -v b="${series[$last]}" -v from="${minutes[$first]}" -v to="${minutes[$last]}" \
    'BEGIN {
      printf "growth from minute %d to %d: %+d kB (%+.2f%%)\n", from, to, b - a, (a > 0 ? 100 * (b - a) / a : 0) }'
fi
# Each trap the service raises is kept in the registry trap store (up to 512 records) before it is sent.
stored=$("$bin/winhost" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\ksb\MibStore\Traps' 2>/dev/null |
  grep -c REG_BINARY || true)
echo "traps raised and stored: $stored"
kill -INT "$service_pid"
wait "$service_pid" && status=0 || status=$?
service_pid=""
echo "the service stopped with status $status"
