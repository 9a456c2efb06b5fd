#!/usr/bin/env bash
# Runs a test program next to a real llama-server on 127.0.0.1 serving the
# tiny test model, with an API key. The program gets the server's base URL,
# the key and the model alias in TARVIK_LLAMA_SERVER_URL,
# TARVIK_LLAMA_SERVER_KEY and TARVIK_LLAMA_SERVER_MODEL.
#   with_llama_server.sh SERVER MODEL PROGRAM [ARGS...]
set -euo pipefail
server="$1"; model="$2"; shift 2
[ -x "$server" ] || { echo "llama-server is not built: $server" >&2; exit 1; }
# Nothing of the caller's environment configures the server.
unset LLAMA_API_KEY
for v in $(env | awk -F= '/^LLAMA_ARG_/ {print $1}'); do unset "$v"; done
log=$(mktemp)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT
key="test-key-$RANDOM$RANDOM"
for attempt in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  "$server" -m "$model" --host 127.0.0.1 --port "$port" -t 1 -c 8192 -n 128 --offline --no-ui \
    --alias tiny-test --api-key "$key" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    code=$(python3 -c "import urllib.request,sys
try: print(urllib.request.urlopen('http://127.0.0.1:$port/health', timeout=1).status)
except Exception as e: print(getattr(e, 'code', 0))" 2>/dev/null || echo 0)
    [ "$code" = 200 ] && break
    sleep 0.1
  done
  [ "${code:-0}" = 200 ] && break
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
done
[ -n "$pid" ] || { echo "llama-server did not start:" >&2; cat "$log" >&2; exit 1; }
export TARVIK_LLAMA_SERVER_URL="http://127.0.0.1:$port" TARVIK_LLAMA_SERVER_KEY="$key" TARVIK_LLAMA_SERVER_MODEL=tiny-test
set +e
"$@"
rc=$?
set -e
[ $rc -eq 0 ] || { echo "--- llama-server log ---" >&2; tail -40 "$log" >&2; }
exit $rc
