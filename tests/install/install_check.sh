#!/usr/bin/env bash
# Installs the built project to a temporary prefix, moves the prefix, and
# checks what a program bundling the engine relies on: the layout, relative
# RUNPATHs, no path of this machine's build in any installed file, the engine
# running WAV mode with translation from the moved prefix with a clean
# environment, a program built against it with find_package(tallowin), and
# the .tar.gz and .deb packages (contents, Depends, and that each unpacks to
# a working engine).
# Usage: install_check.sh SOURCE_DIR BUILD_DIR DEPS_DIR FIXTURES_DIR
set -euo pipefail
source_dir=$(realpath "$1") build_dir=$(realpath "$2") deps_dir=$(realpath "$3") fixtures_dir=$(realpath "$4")

work=$(mktemp -d "${TMPDIR:-/tmp}/tallowin-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { echo "--- $*"; }

speech="$fixtures_dir/speech/en_two_sentences.wav"
models="$fixtures_dir/models"

# The engine of `prefix` in WAV mode, with nothing from this environment and
# any further arguments. Prints the final events.
run_wav_mode() {
  local prefix=$1
  shift
  # No --llama-bin: the engine finds libexec/tallowin/llama-server beside itself.
  env -i "$prefix/bin/tallowin" --wav "$speech" --models-dir "$models" \
    --threads 2 "$@" | grep '"type":"final"'
}

check_version() {
  local prefix=$1 what=$2 version
  version=$(env -i "$prefix/bin/tallowin" --version) || fail "$what: --version exited $?"
  [[ $version == *tallowin* ]] || fail "$what: --version printed: $version"
}

step "install and move the prefix"
cmake --install "$build_dir" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix="$work/moved"

step "layout"
for path in bin/tallowin lib/tallowin/libsherpa-onnx-c-api.so lib/tallowin/libonnxruntime.so \
    libexec/tallowin/llama-server share/doc/tallowin/LICENSE share/doc/tallowin/THIRD-PARTY-NOTICES \
    share/man/man1/tallowin.1 include/tallowin/engine.h include/tallowin/pipeline/captions_pipeline.h \
    lib/libtallowin_pipeline.a lib/cmake/tallowin/tallowinConfig.cmake; do
  [[ -f $prefix/$path ]] || fail "missing $path"
done
[[ -L $prefix/libexec/tallowin/llama-server ]] && fail "llama-server is a link, not a copy"
grep -q "Apache License" "$prefix/share/doc/tallowin/LICENSE" || fail "LICENSE is not the Apache licence"
for name in sherpa-onnx onnxruntime "llama.cpp and ggml" cpp-httplib nlohmann/json miniaudio stb_image "Silero VAD"; do
  grep -qF "$name" "$prefix/share/doc/tallowin/THIRD-PARTY-NOTICES" || fail "THIRD-PARTY-NOTICES lacks $name"
done
# Each section is a header between two rules, then its texts; a header that
# names where its text came from must be followed by that text.
textless=$(awk -v rule="$(printf '=%.0s' {1..78})" '
  function check() { if (name != "" && sourced && !text) print name }
  $0 == rule { if (!head) { check(); name = ""; sourced = 0; text = 0 } head = !head; next }
  head && name == "" { name = $0; next }
  head && /^Text from: / { sourced = 1; next }
  !head && NF { text = 1 }
  END { check() }' "$prefix/share/doc/tallowin/THIRD-PARTY-NOTICES")
[[ -z $textless ]] || fail "THIRD-PARTY-NOTICES sections without their text: $textless"

step "relative RUNPATHs"
runpath() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p'; }
[[ $(runpath "$prefix/bin/tallowin") == '$ORIGIN/../lib/tallowin' ]] ||
  fail "engine RUNPATH: $(runpath "$prefix/bin/tallowin")"
[[ $(runpath "$prefix/lib/tallowin/libsherpa-onnx-c-api.so") == '$ORIGIN' ]] ||
  fail "sherpa-onnx C API RPATH: $(runpath "$prefix/lib/tallowin/libsherpa-onnx-c-api.so")"
for file in "$prefix"/libexec/tallowin/*; do
  rp=$(runpath "$file" || true)
  [[ -z $rp || $rp == '$ORIGIN' ]] || fail "$(basename "$file") RUNPATH: $rp"
done

step "no path of this build in any installed file"
llama_cache_dir=$(dirname "$(realpath "$deps_dir/bin/llama-server")")
leaks=$(grep -rlF -e "$source_dir" -e "$build_dir" -e "$deps_dir" -e "$llama_cache_dir" "$prefix" || true)
[[ -z $leaks ]] || fail "installed files naming the build: ${leaks//$prefix\//}"

step "the moved prefix runs WAV mode with translation with a clean environment"
check_version "$prefix" "moved prefix"
finals=$(run_wav_mode "$prefix" --target-lang fr) || fail "moved prefix: WAV mode gave no final"
grep -q '"translatedText":"[^"]' <<<"$finals" || fail "moved prefix: no final was translated: $finals"

step "a program built against the prefix with find_package(tallowin)"
cmake -S "$source_dir/examples/embed" -B "$work/embed" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/embed.log" 2>&1 &&
  cmake --build "$work/embed" >>"$work/embed.log" 2>&1 || { cat "$work/embed.log" >&2; fail "consumer build"; }
if [[ -x $work/embed/embed_captions ]]; then
  out=$(env -i "$work/embed/embed_captions" "$speech" "$models" fr) || fail "consumer run exited $?: $out"
  grep -q ' | [^ ]' <<<"$out" || fail "consumer printed no translated final: $out"
fi

step "add_subdirectory: the libraries without tests or benchmarks"
mkdir "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES C CXX)
add_subdirectory("$source_dir" tallowin)
add_executable(app "$source_dir/examples/embed/main.cpp")
target_link_libraries(app PRIVATE tallowin::engine)
target_compile_definitions(app PRIVATE TALLOWIN_LLAMA_SERVER="llama-server")
EOF
if cmake -S "$work/parent" -B "$work/parent/build" -G Ninja >"$work/parent.log" 2>&1; then
  targets=$(cmake --build "$work/parent/build" --target help)
  grep -qE '(_test|_bench)\b' <<<"$targets" && fail "add_subdirectory brings tests or benchmarks"
  deps_default=$(sed -n 's/^TALLOWIN_DEPS_DIR:PATH=//p' "$work/parent/build/CMakeCache.txt")
  [[ $deps_default == "$work/parent/build/tallowin/deps" ]] ||
    fail "add_subdirectory looks for its dependencies in $deps_default"
else
  cat "$work/parent.log" >&2
  fail "a project adding the source tree with add_subdirectory does not configure"
fi

step "packages"
(cd "$build_dir" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/packages/*.deb 2>/dev/null | head -1)
tgz=$(ls "$work"/packages/*.tar.gz 2>/dev/null | head -1)
[[ -n $deb && -n $tgz ]] || fail "cpack made no .deb or no .tar.gz"
if [[ -n $deb ]]; then
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/bin/tallowin ./usr/libexec/tallowin/llama-server ./usr/lib/tallowin/libsherpa-onnx-c-api.so \
      ./usr/lib/tallowin/libonnxruntime.so ./usr/share/doc/tallowin/THIRD-PARTY-NOTICES \
      ./usr/share/man/man1/tallowin.1 ./usr/lib/cmake/tallowin/tallowinConfig.cmake; do
    grep -q " $path\$" <<<"$contents" || fail ".deb lacks $path"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for library_package in libc6 libstdc++6 libgcc-s1; do
    [[ $depends == *"$library_package"* ]] || fail ".deb Depends lacks $library_package: $depends"
  done
  # The same files in the same relative layout as the moved prefix, whose
  # translation ran above: here the engine and the server each start.
  dpkg-deb -x "$deb" "$work/deb"
  check_version "$work/deb/usr" ".deb"
  run_wav_mode "$work/deb/usr" --no-translation >/dev/null || fail ".deb: WAV mode gave no final"
  env -i "$work/deb/usr/libexec/tallowin/llama-server" --version >/dev/null 2>&1 ||
    fail ".deb: llama-server --version failed"
fi
if [[ -n $tgz ]]; then
  mkdir "$work/tgz" && tar -xzf "$tgz" -C "$work/tgz"
  check_version "$(echo "$work"/tgz/*)" ".tar.gz"
fi

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
