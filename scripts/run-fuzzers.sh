#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan (build-fuzz/) and
# runs each for a given time: scripts/run-fuzzers.sh [SECONDS] [TARGET...]
# Findings land in build-fuzz/findings/<target>/; copy each one into
# tests/data/fuzz/<name>/ so the tests replay it.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-600}"; shift || true
bash scripts/install-deps.sh
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
    || { SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"; $SUDO apt-get install -y -qq "$p"; }
done
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_FUZZ=ON -DTARVIK_SANITIZE=address,undefined -DTARVIK_WERROR=OFF \
  -DTARVIK_BUILD_TESTS=OFF -DTARVIK_BUILD_BENCHMARKS=OFF -DTARVIK_ON_DEVICE_AI=OFF >/dev/null
TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then
  mapfile -t TARGETS < <(sed -n 's/^tarvik_fuzzer(\([a-z_]*\).*/\1/p' fuzz/CMakeLists.txt)
fi
cmake --build build-fuzz --parallel "$(nproc)" --target "${TARGETS[@]}"
for t in "${TARGETS[@]}"; do
  corpus="build-fuzz/corpus/$t"; findings="build-fuzz/findings/$t"
  mkdir -p "$corpus" "$findings"
  seeds="tests/data/fuzz/${t#fuzz_}"
  echo "== $t for ${SECONDS_EACH}s"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$t" -max_total_time="$SECONDS_EACH" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
      2>&1 | tail -n 25 || echo "== $t: finding kept in $findings"
done
