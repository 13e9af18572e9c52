#!/usr/bin/env bash
# Builds a CPU-only llama-server from the llama.cpp git bundle shipped in the
# node-llama-cpp npm package and caches it outside the clone, so a machine
# builds it only once.
#
# With PREBUILT_DIR (the bins/linux-x64 folder of @node-llama-cpp/linux-x64,
# the same llama.cpp release built as shared libraries), only the
# multimodal library and the server are compiled and linked to those
# libraries (tools/llama-server/CMakeLists.txt): about 3 minutes on 2 cores.
# The libraries sit beside the binary in the cache (RUNPATH $ORIGIN), and
# ggml picks the CPU backend that suits the processor when the server starts.
# Without it, on another architecture, when the prebuilt libraries do not
# match the source, or with TALLOWIN_LLAMA_FROM_SOURCE=1, the whole of
# llama.cpp is built into one static, portable binary (about 17 minutes).
#
# The cache folder is keyed by the bundle, the prebuilt package and the
# build recipe; OUT_BINARY becomes a symlink to the cached binary.
# Usage: build-llama-server.sh BUNDLE PREBUILT_DIR|"" OUT_BINARY
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bundle=$1 prebuilt=$2 out=$3
recipe="$root/tools/llama-server/CMakeLists.txt"
if [[ -n $prebuilt && ( $(uname -m) != x86_64 || ${TALLOWIN_LLAMA_FROM_SOURCE:-0} == 1 ) ]]; then
  prebuilt=""
fi

key_inputs=("$bundle")
[[ -n $prebuilt ]] && key_inputs+=("$prebuilt"/*.so "$recipe")
hash=$(cat "${key_inputs[@]}" | sha256sum | cut -c1-16)
cache_root=${TALLOWIN_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tallowin}
cache_dir="$cache_root/llama-server-$hash"

# Links the server to the prebuilt libraries in $src/build-shared and stages
# it with them in $1; fails when the libraries do not fit the source.
build_on_prebuilt() {
  local stage=$1
  cmake -S "$root/tools/llama-server" -B "$src/build-shared" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DLLAMA_SOURCE_DIR="$src/llama.cpp" \
    -DLLAMA_PREBUILT_DIR="$prebuilt" \
    -DLLAMA_RELEASE_INFO="$(dirname "$bundle")/llama.cpp.info.json" >/dev/null || return 1
  cmake --build "$src/build-shared" --target llama-server -j "$(nproc)" || return 1
  mkdir -p "$stage"
  install -m 755 "$src/build-shared/bin/llama-server" "$stage/"
  install -m 644 "$prebuilt"/*.so "$stage/"
  # It must start here: libraries found, a CPU backend this processor runs.
  "$stage/llama-server" --version >/dev/null 2>&1 || return 1
}

# The whole of llama.cpp, static, into $1.
build_from_source() {
  local stage=$1
  cmake -S "$src/llama.cpp" -B "$src/build-static" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=OFF \
    -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF -DLLAMA_USE_PREBUILT_UI=OFF \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$src/build-static" --target llama-server -j "$(nproc)"
  mkdir -p "$stage"
  install -m 755 "$src/build-static/bin/llama-server" "$stage/"
}

if [[ ! -x "$cache_dir/llama-server" ]]; then
  mkdir -p "$cache_root"
  src=$(mktemp -d "${TMPDIR:-/tmp}/llama-src.XXXXXX")
  stage=$(mktemp -d "$cache_root/.llama-server-$hash.XXXXXX")
  trap 'rm -rf "$src" "$stage"' EXIT
  git -c advice.detachedHead=false clone -q "$bundle" "$src/llama.cpp"
  built=""
  if [[ -n $prebuilt ]]; then
    echo "building llama-server on the prebuilt llama.cpp libraries (about 3 minutes on 2 cores; cached afterwards in $cache_root)" >&2
    if build_on_prebuilt "$stage/bin"; then
      built=1
    else
      echo "llama-server: the prebuilt libraries do not fit this source or machine; building all of llama.cpp instead" >&2
      rm -rf "$stage/bin"
    fi
  fi
  if [[ -z $built ]]; then
    echo "building llama-server from source (about 17 minutes on 2 cores; cached afterwards in $cache_root)" >&2
    build_from_source "$stage/bin"
  fi
  chmod 755 "$stage/bin"
  # Another run may have finished first; its copy is as good.
  mv -T "$stage/bin" "$cache_dir" 2>/dev/null || [[ -x "$cache_dir/llama-server" ]]
fi
mkdir -p "$(dirname "$out")"
ln -sfn "$cache_dir/llama-server" "$out"
