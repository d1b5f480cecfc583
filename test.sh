#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and integration) through ctest.
#   ./test.sh            the normal build (build/)
#   ./test.sh --asan     AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --tsan     ThreadSanitizer (build-tsan/)
#   ./test.sh --whole    the normal build, then every test binary run whole, one process per binary
#                        (all its cases in one process, as a developer runs build/tests/<binary>)
# Further arguments go to ctest (e.g. ./test.sh -R Registry).
set -euo pipefail
cd "$(dirname "$0")"

build=build
cmake_args=(-DTORNEL_WERROR=ON)
whole=0
case "${1:-}" in
  --whole) whole=1; shift ;;
  --asan) build=build-asan; cmake_args+=(-DTORNEL_SANITIZE=address -DTORNEL_BENCH=OFF); shift ;;
  --tsan) build=build-tsan; cmake_args+=(-DTORNEL_SANITIZE=thread -DTORNEL_BENCH=OFF); shift ;;
esac

./scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
jobs=$(nproc)
if [ "$whole" = 1 ]; then
  exec ./scripts/run-whole-tests.sh "$build" "$jobs"
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@"
