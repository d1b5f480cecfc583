#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and integration) through ctest.
#   ./test.sh            the normal build (build/)
#   ./test.sh --asan     AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   ./test.sh --tsan     ThreadSanitizer (build-tsan/)
#   ./test.sh --whole    the normal build, then every test binary run whole, one process per binary
#                        (all its cases in one process, as a developer runs build/tests/<binary>)
#   ./test.sh --release  a Release build of the libraries and programs, without tests (build-release/);
#                        nothing runs
#   --build-only         after --asan or --tsan (or alone): builds, runs nothing
# Further arguments go to ctest (e.g. ./test.sh -R Registry). Builds treat warnings as errors and go
# through ccache when it is installed (scripts/build-env.sh, shared with run.sh). Most tests wait
# rather than compute, so ctest runs two per core (at least 8; one per two cores under a sanitizer) unless
# TORNEL_TEST_JOBS says otherwise.
set -euo pipefail
cd "$(dirname "$0")"

build=build
cmake_args=()
whole=0
run_tests=1
case "${1:-}" in
  --whole) whole=1; shift ;;
  --release)
    build=build-release
    cmake_args+=(-DCMAKE_BUILD_TYPE=Release -DTORNEL_TESTS=OFF -DTORNEL_BENCH=OFF)
    run_tests=0
    shift
    ;;
  --asan) build=build-asan; cmake_args+=(-DTORNEL_SANITIZE=address -DTORNEL_BENCH=OFF); shift ;;
  --tsan) build=build-tsan; cmake_args+=(-DTORNEL_SANITIZE=thread -DTORNEL_BENCH=OFF); shift ;;
esac
if [ "${1:-}" = --build-only ]; then
  run_tests=0
  shift
fi

./scripts/install-deps.sh
# The same configuration as ./run.sh's: what a run built is not compiled again here.
source scripts/build-env.sh
tornel_configure "$build" "${cmake_args[@]}"
cmake --build "$build"
[ "$run_tests" = 1 ] || exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
jobs=$(($(nproc) * 2 > 8 ? $(nproc) * 2 : 8))
# Under a sanitizer the tests compute several times more, and the integration tests each run several
# instrumented processes: one test per two cores keeps their timing what they wait for rather than the
# machine's queue.
if [ "$build" = build-asan ] || [ "$build" = build-tsan ]; then jobs=$(($(nproc) / 2 > 2 ? $(nproc) / 2 : 2)); fi
jobs=${TORNEL_TEST_JOBS:-$jobs}
if [ "$whole" = 1 ]; then
  exec ./scripts/run-whole-tests.sh "$build" "$jobs"
fi
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" "$@"
