#!/usr/bin/env bash
# A project the tool cannot read whole: every item dropped or changed is said
# on standard error, with the window's summary; commands that save refuse to
# write over it unless --force. A read-only project is never written, and
# numbers out of the model's range are clamped with a warning, so an export's
# cost follows the cue's length.
source "$(dirname "$0")/common.bash"
P="$TMP/p.tallyframe"
cat >"$P" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [
 {"name": "1m01", "rate": "25", "startTC": "01:00:00:00",
  "tempo": {"events": [{"startBar": 1, "tempo": "NaN", "ramp": false}]},
  "hits": [{"id": "d", "tc": "01:00:04:00", "label": "door"},
           {"id": "x", "tc": "99:99:99:99", "label": "lost"}]}]}}
JSON
cp "$P" "$TMP/original"

err="$("$CLI" ripple "$P" --at 01:00:02:00 --frames 5 2>&1 >/dev/null)" && fail "a damaged project was saved"
echo "$err" | grep -qx 'tallyframe-cli: warning: dropped sync point “lost”: unreadable timecode "99:99:99:99"' \
  || fail "hit warning: $err"
echo "$err" | grep -qx 'tallyframe-cli: warning: changed unreadable tempo "NaN" at bar 1 to 120' \
  || fail "tempo warning: $err"
echo "$err" | grep -qx 'tallyframe-cli: ⚠ 2 items dropped or changed (unreadable or out of range), check your cues' \
  || fail "summary: $err"
echo "$err" | tail -1 | grep -q "was not read whole.*nothing was saved. --force" || fail "refusal: $err"
cmp -s "$P" "$TMP/original" || fail "the refused save changed the file"
[ ! -e "$P.bak" ] || fail "the refused save kept a copy"

# Reading alone warns and goes on.
out="$("$CLI" report "$P" 2>"$TMP/err")" || fail "report refused: $out"
grep -q "dropped sync point" "$TMP/err" || fail "report said nothing"

# --force saves without what was dropped; the copy keeps the original.
"$CLI" ripple "$P" --at 01:00:02:00 --frames 5 --force >/dev/null 2>&1 || fail "--force refused"
cmp -s "$P.bak" "$TMP/original" || fail "the copy is not the original"
grep -q '"lost"' "$P" && fail "--force kept the unreadable hit"
"$CLI" report "$P" >/dev/null 2>"$TMP/err" && [ ! -s "$TMP/err" ] || fail "the saved file still warns"

# A read-only project keeps its bytes and mode; the reason is given.
cp "$P" "$TMP/before"
chmod 444 "$P"
err="$("$CLI" ripple "$P" --at 01:00:02:00 --frames 5 2>&1 >/dev/null)" && fail "read-only project written"
echo "$err" | grep -q "p.tallyframe is read-only" || fail "read-only: $err"
cmp -s "$P" "$TMP/before" || fail "read-only project changed"
[ "$(stat -c %a "$P")" = 444 ] || fail "mode changed: $(stat -c %a "$P")"
chmod 644 "$P"

# Hostile numbers: clamped and said, and the click track is as long as the cue.
H="$TMP/h.tallyframe"
cat >"$H" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [
 {"name": "huge", "rate": "-24", "startTC": "01:00:00:00",
  "timeSignatures": [{"startBar": 1, "numerator": 1099511627776, "denominator": 4}],
  "tempo": {"events": [{"startBar": 1, "tempo": 1e308, "ramp": false},
                       {"startBar": 1e15, "tempo": 90, "ramp": false}]},
  "holds": [{"bar": 2, "beat": 1, "seconds": 1e15}],
  "hits": [{"id": "a", "tc": "01:00:10:00", "label": "a"}]}]}}
JSON
"$CLI" report "$H" >/dev/null 2>"$TMP/err" || fail "report of hostile numbers: $(cat "$TMP/err")"
for w in 'changed unknown frame rate "-24" to 24 fps' \
         'changed meter 1099511627776/4 at bar 1 to 99/4 at bar 1' \
         'changed tempo 1e+308 at bar 1 to 1000 (tempos run from 1 to 1000)' \
         'changed tempo change bar 1000000000000000 to 9999 (bars run from 1 to 9999)' \
         'changed hold of 1000000000000000 s at bar 2 to 600 s'; do
  grep -qxF "tallyframe-cli: warning: $w" "$TMP/err" || fail "no warning: $w in $(cat "$TMP/err")"
done
"$CLI" export "$H" --out "$TMP/x" --only click >/dev/null 2>&1 || fail "click export"
wav="$(ls "$TMP"/x/*click.wav)"
[ "$(stat -c %s "$wav")" -lt 20000000 ] || fail "the click track outgrew the cue: $(stat -c %s "$wav") bytes"
echo ok
