#!/usr/bin/env bash
# Installs what is missing, builds the app and starts it. Extra arguments go
# to the app (for example --data-dir DIR or --screenshot FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
# "./scripts/run-app.sh -- --data-dir DIR" and without the "--" both work.
if [ "${1:-}" = "--" ]; then shift; fi
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --parallel "$(nproc)" --target tarvik
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No desktop session: run on a virtual display.
  exec xvfb-run -a -s '-screen 0 1280x800x24' ./build/tarvik "$@"
fi
exec ./build/tarvik "$@"
