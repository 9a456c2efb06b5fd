#!/usr/bin/env bash
# Builds llama.cpp (CPU only, no downloads) and installs what the project
# uses into a prefix kept outside the clone, keyed by the llama.cpp commit and
# the build recipe below: a later clone, or the sanitizer build, reuses it.
#   build-llama.sh prefix   print the prefix only (nothing is built)
#   build-llama.sh lib      the static libraries and headers (the app's
#                           on-device engine; needed to configure)
#   build-llama.sh all      also llama-server (the tests' local
#                           OpenAI-compatible peer) and llama-bench (the
#                           benchmark's reference)
# Prints the prefix as its last line of output.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
MODE="${1:-lib}"
COMMIT=eaced9a156dcfc8133231a0a292cda094b9fdc78
# Static, position-independent libraries: the engine's library links them in
# and exports only its own three functions. No OpenMP (one runtime less), no
# TLS and no web UI (the server would download one), native CPU code.
RECIPE=(-G Ninja -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DGGML_NATIVE=ON -DGGML_OPENMP=OFF -DGGML_BACKEND_DL=OFF
  -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_APP=OFF
  -DLLAMA_BUILD_COMMON=ON -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_SERVER=ON
  -DLLAMA_BUILD_UI=OFF -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_CONNECT=OFF -DLLAMA_OPENSSL=OFF
  -DLLAMA_BUILD_NUMBER=0)
# Native CPU code runs only where it was built: the CPU's features are part of the key.
cpu="$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || uname -m)"
key="$(printf '%s\n' "$COMMIT" "${RECIPE[@]}" "$cpu" | sha256sum | cut -c1-12)"
PREFIX="${TARVIK_LLAMA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarvik}/llama-${COMMIT:0:12}-$key"
if [ "$MODE" = prefix ]; then
  echo "$PREFIX"
  exit 0
fi
if [ -f "$PREFIX/.all-done" ] || { [ "$MODE" = lib ] && [ -f "$PREFIX/.lib-done" ]; }; then
  echo "$PREFIX"
  exit 0
fi

bash "$ROOT/scripts/fetch-llama.sh"
SRC="$ROOT/third_party/llama.cpp"
[ "$(cat "$SRC/.tarvik-stamp")" = "$COMMIT" ] || { echo "build-llama: unexpected llama.cpp tree" >&2; exit 1; }
BUILD="$PREFIX.build"
# Two builds at once (the app's and the sanitizer's) take turns.
mkdir -p "$(dirname "$PREFIX")"
exec 9>"$PREFIX.lock"
flock 9
if [ -f "$PREFIX/.all-done" ] || { [ "$MODE" = lib ] && [ -f "$PREFIX/.lib-done" ]; }; then
  echo "$PREFIX"
  exit 0
fi

targets=(llama ggml)
[ "$MODE" = all ] && targets+=(llama-server llama-bench)
# A build folder left by another clone points at that clone's sources.
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$SRC" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
echo "build-llama: building ${targets[*]} of llama.cpp ${COMMIT:0:12} into $PREFIX (first time only; several minutes)" >&2
cmake -S "$SRC" -B "$BUILD" "${RECIPE[@]}" >"$BUILD.log" 2>&1 || { cat "$BUILD.log" >&2; exit 1; }
cmake --build "$BUILD" --parallel "$(nproc)" --target "${targets[@]}" >>"$BUILD.log" 2>&1 \
  || { tail -50 "$BUILD.log" >&2; exit 1; }

mkdir -p "$PREFIX/include" "$PREFIX/lib" "$PREFIX/bin"
cp "$SRC"/include/llama.h "$SRC"/ggml/include/*.h "$PREFIX/include/"
find "$BUILD" \( -name 'libllama.a' -o -name 'libggml*.a' \) -exec cp {} "$PREFIX/lib/" \;
touch "$PREFIX/.lib-done"
if [ "$MODE" = all ]; then
  cp "$BUILD/bin/llama-server" "$BUILD/bin/llama-bench" "$PREFIX/bin/"
  touch "$PREFIX/.all-done"
  # Everything is in the prefix now; the objects are not needed again.
  rm -rf "$BUILD"
fi
rm -f "$BUILD.log"
echo "$PREFIX"
