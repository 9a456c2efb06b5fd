#!/bin/sh
# Prepares an OpenSSH server fixture on loopback and runs a test with it:
# a dedicated user with a password and authorized keys in its own ~/.ssh,
# client keys in every supported format (plain and passphrase-protected),
# and two sshd configurations on one free port that differ only in their
# host keys. The test starts and stops sshd itself (by PID, whole process
# tree), so it can restart it with the other keys, kill or freeze it.
# Needs root (user creation, sshd); otherwise the test is skipped (77).
set -eu
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the sshd fixture needs root" >&2
  exit 77
fi
for tool in /usr/sbin/sshd ssh-keygen useradd chpasswd python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool missing" >&2; exit 77; }
done

user=tarvik-sshtest
password='Tarvik-test-pw-41'
passphrase='key-passphrase-9'
# Everything of this run lives in its own root-owned folder (sshd's strict
# modes refuse key files under a world-writable /tmp), so runs at the same
# time never touch each other's keys.
tmp=$(mktemp -d /run/tarvik-sshd.XXXXXX)
chmod 755 "$tmp"
cleanup() {
  for f in "$tmp"/*.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p /run/sshd && chmod 755 /run/sshd
if ! id "$user" >/dev/null 2>&1; then
  useradd -m -s /bin/bash "$user" 2>/dev/null || id "$user" >/dev/null
fi
# The same password every run, so a run setting it cannot break another.
echo "$user:$password" | chpasswd

keys="$tmp/keys"
mkdir -p "$keys"
ssh-keygen -q -t ed25519 -N '' -C openssh -f "$keys/openssh"
ssh-keygen -q -t ed25519 -N "$passphrase" -C openssh-enc -f "$keys/openssh_enc"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C rsa -f "$keys/rsa_pem"
ssh-keygen -q -t rsa -b 2048 -m PEM -N "$passphrase" -C rsa-enc -f "$keys/rsa_pem_enc"
ssh-keygen -q -t ecdsa -b 256 -m PEM -N '' -C ec -f "$keys/ec_pem"
ssh-keygen -q -t ecdsa -b 256 -m PEM -N "$passphrase" -C ec-enc -f "$keys/ec_pem_enc"
ssh-keygen -q -t ed25519 -N '' -C stranger -f "$keys/stranger"
cat "$keys"/openssh.pub "$keys"/openssh_enc.pub "$keys"/rsa_pem.pub "$keys"/rsa_pem_enc.pub \
    "$keys"/ec_pem.pub "$keys"/ec_pem_enc.pub > "$tmp/authorized_keys"
chmod 644 "$tmp/authorized_keys"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
for set in a b; do
  mkdir -p "$tmp/host_$set"
  for t in ed25519 ecdsa rsa; do
    ssh-keygen -q -t "$t" -N '' -f "$tmp/host_$set/$t"
  done
  cat > "$tmp/sshd_$set.conf" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $tmp/host_$set/ed25519
HostKey $tmp/host_$set/ecdsa
HostKey $tmp/host_$set/rsa
PidFile $tmp/sshd_$set.pid
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $tmp/authorized_keys
AllowUsers $user
PermitRootLogin no
MaxStartups 100
LogLevel ERROR
ClientAliveInterval 0
CONF
  /usr/sbin/sshd -t -f "$tmp/sshd_$set.conf"
done

# The same server refusing every PTY request.
sed -e "s|^PidFile .*|PidFile $tmp/sshd_nopty.pid|" "$tmp/sshd_a.conf" > "$tmp/sshd_nopty.conf"
echo "PermitTTY no" >> "$tmp/sshd_nopty.conf"
/usr/sbin/sshd -t -f "$tmp/sshd_nopty.conf"

# The same server asking its own questions through PAM (keyboard-interactive):
# either a key and then PAM's password prompt, or PAM's prompt alone. PAM is
# pam_wrapper's, with its own service file and password list, so nothing of
# this machine's PAM set-up is used; the fixture starts sshd with
# LD_PRELOAD=libpam_wrapper.so and the variables below. pam_chatty adds an
# informational line, as a server's banner of instructions would.
pam_wrapper=/usr/lib/x86_64-linux-gnu/libpam_wrapper.so
pam_modules=/usr/lib/x86_64-linux-gnu/pam_wrapper
kbd_code='one-time-314159'
if [ -f "$pam_wrapper" ] && [ -f "$pam_modules/pam_matrix.so" ]; then
  mkdir -p "$tmp/pam"
  echo "$user:$kbd_code:sshd" > "$tmp/pam/passdb"
  cat > "$tmp/pam/sshd" <<PAM
auth optional $pam_modules/pam_chatty.so num_lines=1
auth required $pam_modules/pam_matrix.so passdb=$tmp/pam/passdb
account required $pam_modules/pam_matrix.so passdb=$tmp/pam/passdb
session required $pam_modules/pam_matrix.so passdb=$tmp/pam/passdb
PAM
  sed -e "s|^PidFile .*|PidFile $tmp/sshd_kbd.pid|" -e "s|^UsePAM no|UsePAM yes|" \
      -e "s|^PasswordAuthentication yes|PasswordAuthentication no|" \
      -e "s|^KbdInteractiveAuthentication no|KbdInteractiveAuthentication yes|" "$tmp/sshd_a.conf" > "$tmp/sshd_kbd.conf"
  echo "AuthenticationMethods publickey,keyboard-interactive keyboard-interactive" >> "$tmp/sshd_kbd.conf"
  /usr/sbin/sshd -t -f "$tmp/sshd_kbd.conf"
  export TARVIK_SSHD_CONFIG_KBD="$tmp/sshd_kbd.conf" TARVIK_SSHD_PAM_DIR="$tmp/pam" \
         TARVIK_SSHD_PAM_WRAPPER="$pam_wrapper" TARVIK_SSH_KBD_CODE="$kbd_code"
fi

# Jump hosts, each its own server with its own host keys and port, running
# beside the main one: JUMP1 on 127.0.0.1 may open tunnels only to the main
# server and to JUMP2; JUMP2 listens on 127.0.0.2 and may open tunnels only to
# the main server. JUMP1KBD is JUMP1 asking PAM's questions instead.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
jport1=$(free_port)
jport2=$(free_port)
for j in j1 j2; do
  mkdir -p "$tmp/host_$j"
  ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_$j/ed25519"
done
sed -e "s|^PidFile .*|PidFile $tmp/sshd_jump1.pid|" -e "s|^Port .*|Port $jport1|" -e "/^HostKey /d" \
    "$tmp/sshd_a.conf" > "$tmp/sshd_jump1.conf"
echo "HostKey $tmp/host_j1/ed25519" >> "$tmp/sshd_jump1.conf"
echo "PermitOpen 127.0.0.1:$port 127.0.0.2:$jport2" >> "$tmp/sshd_jump1.conf"
sed -e "s|^PidFile .*|PidFile $tmp/sshd_jump2.pid|" -e "s|^Port .*|Port $jport2|" -e "/^HostKey /d" \
    -e "s|^ListenAddress .*|ListenAddress 127.0.0.2|" "$tmp/sshd_a.conf" > "$tmp/sshd_jump2.conf"
echo "HostKey $tmp/host_j2/ed25519" >> "$tmp/sshd_jump2.conf"
echo "PermitOpen 127.0.0.1:$port" >> "$tmp/sshd_jump2.conf"
/usr/sbin/sshd -t -f "$tmp/sshd_jump1.conf"
/usr/sbin/sshd -t -f "$tmp/sshd_jump2.conf"
export TARVIK_SSHD_CONFIG_JUMP1="$tmp/sshd_jump1.conf" TARVIK_SSHD_PORT_JUMP1="$jport1" \
       TARVIK_SSHD_CONFIG_JUMP2="$tmp/sshd_jump2.conf" TARVIK_SSHD_PORT_JUMP2="$jport2" \
       TARVIK_SSHD_ADDRESS_JUMP2=127.0.0.2
if [ -n "${TARVIK_SSHD_CONFIG_KBD:-}" ]; then
  sed -e "s|^PidFile .*|PidFile $tmp/sshd_jump1kbd.pid|" "$tmp/sshd_kbd.conf" > "$tmp/sshd_jump1kbd.conf.in"
  sed -e "s|^Port .*|Port $jport1|" -e "/^HostKey /d" "$tmp/sshd_jump1kbd.conf.in" > "$tmp/sshd_jump1kbd.conf"
  echo "HostKey $tmp/host_j1/ed25519" >> "$tmp/sshd_jump1kbd.conf"
  echo "PermitOpen 127.0.0.1:$port 127.0.0.2:$jport2" >> "$tmp/sshd_jump1kbd.conf"
  /usr/sbin/sshd -t -f "$tmp/sshd_jump1kbd.conf"
  export TARVIK_SSHD_CONFIG_JUMP1KBD="$tmp/sshd_jump1kbd.conf" TARVIK_SSHD_PORT_JUMP1KBD="$jport1"
fi

# OpenSSH's own MD5 fingerprints of the host keys, in the stored form
# ("<key type> MD5:…"), for the tests to compare with.
for set in a b; do
  for t in ed25519 ecdsa rsa; do
    fp="$(cut -d' ' -f1 "$tmp/host_$set/$t.pub") $(ssh-keygen -l -E md5 -f "$tmp/host_$set/$t.pub" | cut -d' ' -f2)"
    eval "export TARVIK_SSHD_FP_$(echo $set | tr a-z A-Z)_$(echo $t | tr a-z A-Z)=\"\$fp\""
  done
done

export TARVIK_SSH_HOST=127.0.0.1 TARVIK_SSH_PORT="$port" TARVIK_SSH_USER="$user" \
       TARVIK_SSH_PASSWORD="$password" TARVIK_SSH_PASSPHRASE="$passphrase" \
       TARVIK_SSH_KEYS="$keys" TARVIK_SSHD_CONFIG_A="$tmp/sshd_a.conf" TARVIK_SSHD_CONFIG_B="$tmp/sshd_b.conf" \
       TARVIK_SSHD_CONFIG_NOPTY="$tmp/sshd_nopty.conf" \
       TARVIK_SSHD_HOSTKEYS_A="$tmp/host_a" TARVIK_SSHD_HOSTKEYS_B="$tmp/host_b"
"$@"
