#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything, generates the test
# models and speech, and runs the whole test suite (then, without extra
# arguments, a short run of every fuzz target).
# Usage: scripts/test.sh [--sanitizer address|thread] [extra ctest arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=default
if [[ ${1:-} == --sanitizer ]]; then
  case ${2:-} in
    address) preset=asan ;;
    thread) preset=tsan ;;
    *) echo "usage: $0 [--sanitizer address|thread] [ctest args]" >&2; exit 2 ;;
  esac
  shift 2
fi
cd "$root"
BUILD_DIR="$root/build" scripts/setup.sh --for test
cmake --preset "$preset" -DTALLOWIN_BUILD_TESTS=ON -DTALLOWIN_BUILD_BENCH=ON >/dev/null
case $preset in default) build_dir=build ;; asan) build_dir=build-asan ;; tsan) build_dir=build-tsan ;; esac
cmake --build "$build_dir" -j "$(nproc)"
cmake --build build --target fixtures 2>/dev/null || { cmake --preset default >/dev/null && cmake --build build --target fixtures; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/testing/tsan-suppressions.txt}
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure "$@"
# A whole run also smoke-runs the fuzz targets on their seed corpora (their
# own clang build in build-fuzz/; longer runs: scripts/fuzz.sh --seconds N).
if [[ $preset == default && $# -eq 0 ]]; then
  scripts/fuzz.sh
fi
