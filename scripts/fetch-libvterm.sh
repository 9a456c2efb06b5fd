#!/usr/bin/env bash
# Fetches the libvterm 0.3.3 source package from Debian's archive, checks it
# against fixed sha256 sums and unpacks it with our patches applied into
# third_party/libvterm (git-ignored). The machine's own apt sources are not
# touched: apt gets a private source list and a private lists folder.
# Downloads are kept in ~/.cache/tarvik (checked again on every use).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEST="$ROOT/third_party/libvterm"
PATCHES="$ROOT/patches/libvterm"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tarvik/libvterm-0.3.3"
ORIG=libvterm_0.3.3.orig.tar.gz
DEB=libvterm_0.3.3-3.debian.tar.xz
declare -A SHA=(
  [$ORIG]=09156f43dd2128bd347cbeebe50d9a571d32c64e0cf18d211197946aff7226e0
  [$DEB]=498ecb9b1c4ee2219b8758daed02517cc65492925656e9b61fa9b8ebf5d4e7e0
)

# The patch set decides whether an existing tree is current.
stamp="$(cat "$PATCHES"/*.patch "$0" | sha256sum | cut -d' ' -f1)"
if [ -f "$DEST/.tarvik-stamp" ] && [ "$(cat "$DEST/.tarvik-stamp")" = "$stamp" ]; then
  exit 0
fi

verified() {
  [ -f "$CACHE/$1" ] && echo "${SHA[$1]}  $CACHE/$1" | sha256sum -c --status
}

mkdir -p "$CACHE"
if ! verified "$ORIG" || ! verified "$DEB"; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/lists/partial" "$work/dl"
  uri="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
  [ -n "$uri" ] || uri="http://deb.debian.org/debian"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main" >"$work/src.list"
  APT_OPTS=(-q -o "Dir::Etc::sourcelist=$work/src.list" -o Dir::Etc::sourceparts=-
            -o "Dir::State::Lists=$work/lists" -o APT::Get::List-Cleanup=0
            -o APT::Sandbox::User=root)
  apt-get "${APT_OPTS[@]}" update >/dev/null
  (cd "$work/dl" && apt-get "${APT_OPTS[@]}" source --download-only libvterm/trixie >/dev/null)
  for f in "$ORIG" "$DEB"; do
    echo "${SHA[$f]}  $work/dl/$f" | sha256sum -c --status \
      || { echo "fetch-libvterm: $f does not match its sha256 sum" >&2; exit 1; }
    cp "$work/dl/$f" "$CACHE/$f"
  done
fi

rm -rf "$DEST" "$DEST.tmp"
mkdir -p "$DEST.tmp"
tar xzf "$CACHE/$ORIG" -C "$DEST.tmp" --strip-components=1
mkdir -p "$DEST.tmp/debian"
tar xJf "$CACHE/$DEB" -C "$DEST.tmp/debian" --strip-components=1
for p in "$PATCHES"/*.patch; do
  patch -s -p1 -d "$DEST.tmp" --no-backup-if-mismatch <"$p" \
    || { echo "fetch-libvterm: $(basename "$p") does not apply" >&2; exit 1; }
done
echo "$stamp" >"$DEST.tmp/.tarvik-stamp"
mv "$DEST.tmp" "$DEST"
