#!/usr/bin/env bash
# Builds the libFuzzer targets (clang with ASan + UBSan, preset "fuzz", into
# build-fuzz/) and runs each on its committed seed corpus (fuzz/corpus/).
#
# Usage: scripts/fuzz.sh [--runs N | --seconds N] [target ...]
#   (no option)   smoke run: 2000 inputs per target, as scripts/test.sh does
#   --runs N      N inputs per target
#   --seconds N   fuzz each target for N seconds (e.g. --seconds 900)
#   target        fuzz_json, fuzz_host_command, ... (default: all)
# Inputs that reach new code are kept in build-fuzz/corpus/<target>/ (reused
# by the next run; copy the useful ones into fuzz/corpus/ by hand); a crash
# or a broken check leaves its input in build-fuzz/findings/ and fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=(-runs=2000)
case ${1:-} in
  --runs) limit=(-runs="$2"); shift 2 ;;
  --seconds) limit=(-max_total_time="$2"); shift 2 ;;
  -*) echo "usage: $0 [--runs N | --seconds N] [target ...]" >&2; exit 2 ;;
esac
cd "$root"
[[ -f build/deps/sherpa-onnx/package/libsherpa-onnx-c-api.so ]] || BUILD_DIR="$root/build" scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzzers -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/fuzz_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p build-fuzz/findings
failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/findings/$target.log"
  start=$SECONDS
  if "build-fuzz/fuzz/$target" "${limit[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="build-fuzz/findings/$target-" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
      >"$log" 2>&1; then
    echo "$target: ok ($(grep -o 'Done [0-9]* runs' "$log" | tail -1 || true), $((SECONDS - start)) s)"
  else
    echo "$target: FAILED, see $log" >&2
    tail -n 30 "$log" >&2
    failed+=("$target")
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz targets failed: ${failed[*]}" >&2; exit 1; }
