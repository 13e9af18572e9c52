#!/usr/bin/env bash
# The engine's main job: sets up the machine, builds the engine, generates the
# synthetic models and test speech, then captions a generated speech sample
# in WAV mode, translating it with the real llama-server, and prints the
# events (one JSON object per line) as the host application would read them.
# Extra arguments are passed on to the engine (for example --realtime).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_DIR="$root/build" scripts/setup.sh --for demo
# The engine alone: the tests and benchmarks need what only the test
# command installs (scripts/test.sh turns them back on).
cmake --preset default -DTALLOWIN_BUILD_TESTS=OFF -DTALLOWIN_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target tallowin
cmake --build build --target fixtures >/dev/null

sample=build/fixtures/speech/en_two_sentences.wav
echo "tallowin: captioning $sample (synthetic models; translation into French by llama-server on a tiny random model)" >&2
exec ./build/src/app/tallowin --wav "$sample" \
  --models-dir build/fixtures/models \
  --llama-bin build/deps/bin/llama-server \
  --target-lang fr --threads 2 "$@"
