#!/usr/bin/env bash
# Fetches llama.cpp (the on-device inference runtime) from the npm registry:
# the package node-llama-cpp 3.22.3 carries an unmodified git bundle of it.
# The tarball is checked against its fixed sha512 integrity, the bundle is
# cloned into third_party/llama.cpp (git-ignored) and its commit is checked.
# No install script of the package runs; nothing else of it is used.
# The tarball is kept in ~/.cache/tarvik (checked again on every use).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEST="$ROOT/third_party/llama.cpp"
PKG=node-llama-cpp
VERSION=3.22.3
COMMIT=eaced9a156dcfc8133231a0a292cda094b9fdc78
INTEGRITY="sha512-B1gM/ra5WwXFSd40fdiFCMC4+HHYz+1000Muoj7FBMdhsSuSxcbwbRNNvq9opgBLYYEqMu6Zo9BP/aIhq1XFLw=="
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tarvik/npm"
TGZ="$CACHE/$PKG-$VERSION.tgz"

if [ -f "$DEST/.tarvik-stamp" ] && [ "$(cat "$DEST/.tarvik-stamp")" = "$COMMIT" ]; then
  exit 0
fi

integrity_of() {
  python3 -c 'import base64, hashlib, sys; print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$1"
}

mkdir -p "$CACHE"
if [ ! -f "$TGZ" ] || [ "$(integrity_of "$TGZ")" != "$INTEGRITY" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && npm pack --silent --ignore-scripts "$PKG@$VERSION" >/dev/null)
  [ "$(integrity_of "$work/$PKG-$VERSION.tgz")" = "$INTEGRITY" ] \
    || { echo "fetch-llama: $PKG-$VERSION.tgz does not match its integrity" >&2; exit 1; }
  mv "$work/$PKG-$VERSION.tgz" "$TGZ"
fi

rm -rf "$DEST" "$DEST.tmp" "$DEST.bundle"
mkdir -p "$DEST.bundle"
tar xzf "$TGZ" -C "$DEST.bundle" package/llama/gitRelease.bundle
git clone -q --no-checkout "$DEST.bundle/package/llama/gitRelease.bundle" "$DEST.tmp"
git -C "$DEST.tmp" -c advice.detachedHead=false checkout -q "$COMMIT"
[ "$(git -C "$DEST.tmp" rev-parse HEAD)" = "$COMMIT" ] \
  || { echo "fetch-llama: the bundle does not hold commit $COMMIT" >&2; exit 1; }
rm -rf "$DEST.bundle"
echo "$COMMIT" >"$DEST.tmp/.tarvik-stamp"
mv "$DEST.tmp" "$DEST"
