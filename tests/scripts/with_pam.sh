#!/usr/bin/env bash
# Runs a test program under pam_wrapper: a private PAM service directory,
# pam_matrix as the password database (the current user's password is
# "right-password"), and a second service wrapped in the real pam_faillock
# (two failures lock the account). Nothing of the machine's PAM is touched.
set -euo pipefail
program="$1"; shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
user=$(id -un)
matrix=/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so
wrapper=$(ls /usr/lib/x86_64-linux-gnu/libpam_wrapper.so* 2>/dev/null | head -n1 || true)
[ -f "$matrix" ] && [ -n "$wrapper" ] || { echo "pam_wrapper is not installed" >&2; exit 77; }
mkdir -p "$dir/services" "$dir/faillock"
printf '%s:right-password:tarvik\n%s:right-password:tarvik-faillock\n' "$user" "$user" > "$dir/passdb"
cat > "$dir/services/tarvik" <<CONF
auth required $matrix passdb=$dir/passdb
account required $matrix passdb=$dir/passdb
CONF
fl="dir=$dir/faillock deny=2 unlock_time=600 even_deny_root"
cat > "$dir/services/tarvik-faillock" <<CONF
auth required pam_faillock.so preauth $fl
auth [success=1 default=bad] $matrix passdb=$dir/passdb
auth [default=die] pam_faillock.so authfail $fl
auth sufficient pam_faillock.so authsucc $fl
account required $matrix passdb=$dir/passdb
CONF
preload="$wrapper"
# A sanitized build needs its runtime first in the preload list.
asan=$(ldd "$program" | awk '/libasan/ {print $3}')
[ -n "$asan" ] && preload="$asan:$preload"
export LD_PRELOAD="$preload" PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR="$dir/services" TARVIK_PAM_USER="$user"
exec "$program" "$@"
