#!/usr/bin/env bash
# The engine's main job: sets up the machine, builds the engine and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
BUILD_DIR="$root/build" scripts/setup.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target tallowin
./build/src/app/tallowin --help
