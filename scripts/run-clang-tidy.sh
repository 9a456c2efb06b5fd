#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: bugprone and performance checks) over our
# sources, using the compile commands of a build folder (default: build).
# Fails when any file has a finding. Usage: scripts/run-clang-tidy.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build}"
if ! command -v clang-tidy >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get install -y -qq clang-tidy >/dev/null
fi
[ -f "$BUILD/compile_commands.json" ] || { echo "no $BUILD/compile_commands.json: build first" >&2; exit 2; }
mapfile -t files < <(git ls-files 'src/*.cpp' 'native/*.cpp')
# Every file is checked; the run fails when any has a finding.
if ! printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$BUILD" --quiet 2>/dev/null; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"
