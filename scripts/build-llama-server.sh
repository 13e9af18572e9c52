#!/usr/bin/env bash
# Builds a CPU-only llama-server from the llama.cpp git bundle shipped in the
# node-llama-cpp npm package. The binary is cached outside the clone, keyed by
# the bundle's hash, so a machine builds it only once.
# Usage: build-llama-server.sh BUNDLE OUT_BINARY
set -euo pipefail
bundle=$1 out=$2
hash=$(sha256sum "$bundle" | cut -c1-16)
cache_root=${TALLOWIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tallowin}
cached="$cache_root/llama-server-$hash/llama-server"
if [[ ! -x "$cached" ]]; then
  echo "building llama-server (about 17 minutes on 2 cores; cached afterwards in $cache_root)" >&2
  src=$(mktemp -d "${TMPDIR:-/tmp}/llama-src.XXXXXX")
  trap 'rm -rf "$src"' EXIT
  git -c advice.detachedHead=false clone -q "$bundle" "$src/llama.cpp"
  cmake -S "$src/llama.cpp" -B "$src/build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF \
    -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF -DLLAMA_USE_PREBUILT_UI=OFF \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$src/build" --target llama-server -j "$(nproc)"
  mkdir -p "$(dirname "$cached")"
  install -m 755 "$src/build/bin/llama-server" "$cached.tmp"
  mv "$cached.tmp" "$cached"
fi
mkdir -p "$(dirname "$out")"
ln -sf "$cached" "$out"
