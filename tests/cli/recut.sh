#!/usr/bin/env bash
# tallyframe-cli recut: conform every cue to a recut from the old and the new EDL.
# The old EDL is a real one from the corpus; the new one is derived from it
# (sq001_s003 trimmed by 12 frames, sq001_s0011 extended by 25 frames).
source "$(dirname "$0")/common.bash"
OLD="$CORPUS/edl/otio_timecode_mismatch.edl"
NEW="$(dirname "$0")/../data/files/recut/sq0002_recut.edl"

write_project() {
  cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [
 {"name": "1m01", "rate": "25", "startTC": "00:00:10:00",
  "tempo": {"events": [{"startBar": 1, "tempo": 100}]},
  "hits": [{"id": "d", "tc": "00:00:13:00", "label": "door"},
           {"id": "c", "tc": "00:00:22:00", "label": "crash", "important": true}]},
 {"name": "1m02", "rate": "25", "startTC": "00:00:35:00",
  "hits": [{"id": "k", "tc": "00:00:41:00", "label": "kiss"},
           {"id": "e", "tc": "00:00:50:00", "label": "end"}]}]}}
JSON
}
tcs() { # the timecodes of cue N's sync points, one line
  "$CLI" report "$TMP/p.tallyframe" --cue "$1" --json | grep '"tc"' | sed 's/.*"tc": "\(.*\)",/\1/' | tr '\n' ' '
}

write_project
out="$("$CLI" recut "$TMP/p.tallyframe" --old "$OLD" --new "$NEW")" || fail "recut: $out"
# crash lies in sq001_s005's region (-12), door in sq001_s002's (0); 1m02
# starts in sq001_s0011's region (-12) and its sync points lie after it (+13).
[ "$(tcs 1)" = "00:00:13:00 00:00:21:13 " ] || fail "cue 1: $(tcs 1)"
[ "$(tcs 2)" = "00:00:41:13 00:00:50:13 " ] || fail "cue 2: $(tcs 2)"
"$CLI" report "$TMP/p.tallyframe" --cue 2 | grep -q 'start 00:00:34:13' || fail "cue 2 start"
expected='20 matched events of 20 · shifts +0.00s, +0.00s, +0.00s, -0.48s, -0.48s…
Cue 1 “1m01”: 1 sync point moved
  crash  00:00:22:00 → 00:00:21:13  -12 frames
  crash landing: spot-on → 3 frames late
Cue 2 “1m02”: 2 sync points moved
  start  00:00:35:00 → 00:00:34:13  -12 frames
  kiss  00:00:41:00 → 00:00:41:13  +13 frames
  end  00:00:50:00 → 00:00:50:13  +13 frames
Conformed to the change list: 3 sync points moved across all cues · kept “before recut (1)”'
[ "$out" = "$expected" ] || fail "recut said: $out"
grep -q '"name": "before recut (1)"' "$TMP/p.tallyframe" || fail "no version kept"
[ -f "$TMP/p.tallyframe.bak" ] || fail "no .bak"
grep -q '"tc": "00:00:22:00"' "$TMP/p.tallyframe.bak" || fail ".bak is not the previous file"

# Lists that cannot be paired, or hold no timecodes, change nothing.
write_project
cp "$TMP/p.tallyframe" "$TMP/before"
printf '00:00:01:00\n' >"$TMP/one.txt"
printf 'nothing here\n' >"$TMP/none.txt"
err="$("$CLI" recut "$TMP/p.tallyframe" --old "$OLD" --new "$TMP/none.txt" 2>&1)" && fail "empty list accepted"
[ "$err" = "tallyframe-cli: No timecodes found in $TMP/none.txt at 25 fps. Nothing was changed" ] \
  || fail "empty list: $err"
err="$("$CLI" recut "$TMP/p.tallyframe" --old "$OLD" --new "$TMP/one.txt" --rate 24 2>&1)" \
  && fail "unpaired lists accepted"
echo "$err" | grep -q 'cannot be paired\|No timecodes' || fail "unpaired: $err"
cmp -s "$TMP/p.tallyframe" "$TMP/before" || fail "a refused recut changed the project"
"$CLI" recut "$TMP/p.tallyframe" --old "$OLD" >/dev/null 2>&1; [ $? = 2 ] || fail "--new is required"
echo ok
