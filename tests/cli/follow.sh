#!/usr/bin/env bash
# tallyframe-cli follow: the listener in the foreground, one JSON line per new report.
set -u
CLI="$1"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- stdout"; cat "$tmp/out" 2>/dev/null; echo "--- stderr"; cat "$tmp/err" 2>/dev/null; exit 1; }

# One plugin-style exchange on a fresh connection; prints the whole answer. The
# request goes out in one write (the listener reads once), so it is staged in a file.
report() {
  printf 'GET /transport?%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Tallyframe: 1\r\nConnection: close\r\n\r\n' \
    "$1" "$port" >"$tmp/request"
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  cat "$tmp/request" >&3
  timeout 5 cat <&3
  exec 3<&-
}
wait_for() {  # file, pattern
  for _ in $(seq 1 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

timeout 30 "$CLI" follow --port 0 --reports 2 --command '{"command":"play"}' >"$tmp/out" 2>"$tmp/err" &
pids+=($!)
main=$!
wait_for "$tmp/err" "listening on 127.0.0.1:" || fail "no listening line"
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/err")
[ -n "$port" ] && [ "$port" -gt 0 ] || fail "no port"

answer=$(report 'playing=1&seconds=12.500&v=3') || fail "no answer"
[[ "$answer" == "HTTP/1.1 200 OK"* ]] || fail "status line: $answer"
[[ "$answer" == *$'\r\n\r\n{"command":"play"}' ]] || fail "queued command not delivered: $answer"
wait_for "$tmp/out" '"seq":1' || fail "first report not printed"

# The port is taken now: a second listener fails after its retry.
"$CLI" follow --port "$port" >"$tmp/out2" 2>"$tmp/err2"
rc=$?
[ "$rc" -eq 1 ] || fail "second listener exit $rc"
grep -qx "tallyframe-cli: couldn't listen on 127.0.0.1:$port: Address already in use" "$tmp/err2" ||
  { cat "$tmp/err2"; fail "port-in-use message"; }

answer=$(report 'playing=0&seconds=13.25') || fail "no second answer"
[[ "$answer" == *$'\r\n\r\n{}' ]] || fail "empty queue should answer {}: $answer"
wait "$main"
rc=$?
[ "$rc" -eq 0 ] || fail "follow exit $rc"

[ "$(wc -l <"$tmp/out")" -eq 2 ] || fail "expected two lines"
grep -Eqx '\{"playing":true,"seconds":12\.5,"seq":1,"received_ms":[0-9]{13},"plugin_v":3\}' "$tmp/out" ||
  fail "first line"
grep -Eqx '\{"playing":false,"seconds":13\.25,"seq":2,"received_ms":[0-9]{13},"plugin_v":0\}' "$tmp/out" ||
  fail "second line"

# Commands are checked before anything listens.
"$CLI" follow --port 0 --command '{"command":"rewind"}' >/dev/null 2>"$tmp/err3"
[ $? -eq 1 ] && grep -qx "tallyframe-cli: unknown command" "$tmp/err3" || fail "unknown command"
"$CLI" follow --port 0 --command 'play' >/dev/null 2>"$tmp/err3"
[ $? -eq 1 ] && grep -q "^tallyframe-cli: bad command json: " "$tmp/err3" || fail "bad json"
echo "ok"
