#!/usr/bin/env bash
# Runs every GoogleTest binary of a build whole, one process per binary (all its cases in that one
# process), as a developer does with build/tests/<binary>; fails when any binary fails.
#   scripts/run-whole-tests.sh [BUILD_DIR] [JOBS]     (defaults: build, nproc)
# The binaries are the GoogleTest binaries that ctest knows (their cases carry a --gtest_filter) and
# that the build made, so helper programs in build/tests, tests run by an outside program (cmake -P
# checks, scripts) and the benchmark's smoke run are left out; the integration binaries find the built
# programs beside them as they do under ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
jobs=${2:-$(nproc)}
logs="$build/whole-test-logs"
rm -rf "$logs"
mkdir -p "$logs"

build_abs=$(cd "$build" && pwd -P)
mapfile -t binaries < <(ctest --test-dir "$build" -N -V |
  sed -n 's/^.*Test command: \([^ ]*\) .*--gtest_filter.*$/\1/p' | sort -u | grep "^$build_abs/" || true)
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "whole: no test binaries in $build" >&2
  exit 1
fi

run_one() {
  local binary=$1 logs=$2
  local name
  name=$(basename "$binary")
  local start=$SECONDS
  if "$binary" --gtest_brief=1 >"$logs/$name.log" 2>&1; then
    echo "whole: ok     $name ($((SECONDS - start)) s)"
  else
    echo "whole: FAILED $name ($((SECONDS - start)) s), log in $logs/$name.log"
    touch "$logs/$name.failed"
  fi
}
export -f run_one

printf '%s\n' "${binaries[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$logs"

shopt -s nullglob
failed=("$logs"/*.failed)
if [ "${#failed[@]}" -ne 0 ]; then
  for marker in "${failed[@]}"; do
    log=${marker%.failed}.log
    echo "===== $(basename "$log" .log) ====="
    grep -E '^\[  FAILED  \]|Failure|failed|Expected|Which is|Value of' "$log" | head -40 || true
    tail -n 20 "$log"
  done
  echo "whole: ${#failed[@]} of ${#binaries[@]} test binaries failed"
  exit 1
fi
echo "whole: all ${#binaries[@]} test binaries passed"
