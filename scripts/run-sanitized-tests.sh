#!/usr/bin/env bash
# Builds the whole test suite once more with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/) and runs it: any memory fault,
# leak or undefined behaviour fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# -O1 with line tables only: a sanitizer build is for faults at run time, and
# full debug info at -O2 made it the slowest step of CI. Warnings are held to
# errors by the main build; here the optimiser's extra (and sometimes false)
# maybe-uninitialized findings must not stop the run.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTARVIK_SANITIZE=address,undefined -DTARVIK_BUILD_BENCHMARKS=OFF -DTARVIK_WERROR=OFF
cmake --build build-asan --parallel "$(nproc)"
cd build-asan
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure --timeout 600 "$@"
