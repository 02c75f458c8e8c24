#!/usr/bin/env bash
# tallyframe-cli ripple: the store's ripple at an edit point, one cue or all.
source "$(dirname "$0")/common.bash"
cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [
 {"name": "1m01", "rate": "25", "startTC": "00:00:10:00",
  "hits": [{"id": "d", "tc": "00:00:13:00", "label": "door"},
           {"id": "c", "tc": "00:00:22:00", "label": "crash"}]},
 {"name": "1m02", "rate": "25", "startTC": "00:00:35:00",
  "hits": [{"id": "k", "tc": "00:00:41:00", "label": "kiss"},
           {"id": "e", "tc": "00:00:50:00", "label": "end"}]}]}}
JSON
tcs() {
  "$CLI" report "$TMP/p.tallyframe" --cue "$1" --json | grep '"tc"' | sed 's/.*"tc": "\(.*\)",/\1/' | tr '\n' ' '
}

# One cue cut through: only its later sync point moves, its start stays.
out="$("$CLI" ripple "$TMP/p.tallyframe" --at 00:00:20:00 --frames -10 --cue 1)" || fail "ripple: $out"
[ "$(tcs 1)" = "00:00:13:00 00:00:21:15 " ] || fail "cue 1: $(tcs 1)"
[ "$(tcs 2)" = "00:00:41:00 00:00:50:00 " ] || fail "cue 2 moved: $(tcs 2)"
expected='Cue 1 “1m01”: 1 sync point moved
  crash  00:00:22:00 → 00:00:21:15  -10 frames
  crash landing: spot-on → 2 frames late
1 sync point moved -10 frames. Check their landings · kept “before ripple (1)”'
[ "$out" = "$expected" ] || fail "ripple said: $out"
grep -q '"activeCue": 0' "$TMP/p.tallyframe" || fail "open cue changed"

# All cues: 1m02 lies wholly after the edit point and slides whole.
out="$("$CLI" ripple "$TMP/p.tallyframe" --at 00:00:30:00 --frames +25 --all)" || fail "ripple --all"
[ "$(tcs 2)" = "00:00:42:00 00:00:51:00 " ] || fail "cue 2: $(tcs 2)"
"$CLI" report "$TMP/p.tallyframe" --cue 2 | grep -q 'start 00:00:36:00' || fail "cue 2 start"
[ "$(tcs 1)" = "00:00:13:00 00:00:21:15 " ] || fail "cue 1 moved: $(tcs 1)"
echo "$out" | tail -1 | grep -qx 'Recut applied: 2 sync points in 1 cue moved +25 frames (1 slid whole, timing intact) · kept “before recut (2)”' \
  || fail "ripple --all said: $out"
grep -q '"name": "before ripple (1)"' "$TMP/p.tallyframe" && grep -q '"name": "before recut (2)"' "$TMP/p.tallyframe" \
  || fail "versions"

cp "$TMP/p.tallyframe" "$TMP/before"
err="$("$CLI" ripple "$TMP/p.tallyframe" --at 00:00:30:00 --frames 0 2>&1)" && fail "0 frames accepted"
[ "$err" = "tallyframe-cli: Set how many frames the picture moved (±)" ] || fail "0 frames: $err"
"$CLI" ripple "$TMP/p.tallyframe" --at 00:00:30:99 --frames 3 >/dev/null 2>&1; [ $? = 2 ] || fail "bad TC"
"$CLI" ripple "$TMP/p.tallyframe" --at 00:00:30:00 --frames 3 --cue 1 --all >/dev/null 2>&1; [ $? = 2 ] \
  || fail "--cue with --all"
cmp -s "$TMP/p.tallyframe" "$TMP/before" || fail "a refused ripple changed the project"
echo ok
