#!/usr/bin/env bash
# tallyframe-cli add-hits: a spotting list appended as sync points and saved
# with the previous file kept as ".bak".
source "$(dirname "$0")/common.bash"

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
rm -f "$TMP/p.tallyframe.bak"
# UTF-16 LE with a byte-order mark.
printf '\xff\xfe0\x001\x00:\x000\x000\x00:\x004\x000\x00:\x000\x000\x00 \x00s\x00t\x00i\x00n\x00g\x00\n\x00' >"$TMP/list.txt"
[ "$("$CLI" add-hits "$TMP/p.tallyframe" "$TMP/list.txt")" = "Added 1 sync point to “Reel 1 / Chase”" ] \
  || fail "add one"
[ -f "$TMP/p.tallyframe.bak" ] || fail "no .bak"
grep -q '"label": "sting"' "$TMP/p.tallyframe.bak" && fail ".bak is not the previous file"
"$CLI" report "$TMP/p.tallyframe" | grep -qE '^   sting +01:00:40:00 ' || fail "sting not reported"

out="$("$CLI" add-hits "$TMP/p.tallyframe" "$CORPUS/edl/otio_screening_example.edl" --cue 1)" || fail "EDL"
[ "$out" = "Added 3 sync points to “Reel 1 / Chase”" ] || fail "EDL said: $out"
[ "$("$CLI" report "$TMP/p.tallyframe" --json | grep -c '"id"')" = 8 ] || fail "eight hits"

# A session text gives its markers only, and says that it is at another rate.
out="$("$CLI" add-hits "$TMP/p.tallyframe" "$CORPUS/markers/protools_session_charade_25fps.txt" 2>"$TMP/err")" ||
  fail "session text"
[ "$out" = "Added 3 sync points to “Reel 1 / Chase”" ] || fail "session text said: $out"
[ "$(cat "$TMP/err")" = "This list is 25 fps; the cue is 24 fps: 3 marks read at 24 fps" ] ||
  fail "session text warned: $(cat "$TMP/err")"

printf 'no timecodes here\n' >"$TMP/none.txt"
err="$("$CLI" add-hits "$TMP/p.tallyframe" "$TMP/none.txt" 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: No timecodes found at 24 fps." ] || fail "none: $rc $err"
echo ok
