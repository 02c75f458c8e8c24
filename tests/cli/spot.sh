#!/usr/bin/env bash
# tallyframe-cli spot: marker lists read as the hit list reads them.
source "$(dirname "$0")/common.bash"

out="$("$CLI" spot "$CORPUS/edl/otio_screening_example.edl" --rate 24)" || fail "screening EDL"
expected=$'01:00:01:14  ANIM FIX NEEDED\n01:00:02:14  ANIM FIX NEEDED\n01:00:15:13'
[ "$out" = "$expected" ] || fail "screening EDL gave: $out"

json="$("$CLI" spot "$CORPUS/edl/pycmx_test_edl_cdl.edl" --rate 24 --json)" || fail "json"
echo "$json" | grep -q '"tc": "01:00:01:00",' || fail "json tc: $json"
echo "$json" | grep -q '"label": "DRA_001_0001"' || fail "json label: $json"

# UTF-16 LE with a byte-order mark, and Windows-1252 without one.
printf '\xff\xfe0\x001\x00:\x000\x000\x00:\x000\x004\x00:\x001\x002\x00 \x00d\x00o\x00o\x00r\x00\n\x00' >"$TMP/u16.txt"
[ "$("$CLI" spot "$TMP/u16.txt" --rate 25)" = "01:00:04:12  door" ] || fail "utf-16"
printf '01:00:04:12 caf\xe9\n' >"$TMP/cp1252.txt"
[ "$("$CLI" spot "$TMP/cp1252.txt" --rate 25)" = "01:00:04:12  café" ] || fail "windows-1252"

# Drop-frame: a dropped label is skipped.
printf '00:01:00;00 gone\n00:01:00;02 kept\n' >"$TMP/df.txt"
[ "$("$CLI" spot "$TMP/df.txt" --rate 29.97df)" = "00:01:00;02  kept" ] || fail "drop-frame"

# A list with no readable timecode says so and fails; JSON still prints an empty array.
: >"$TMP/empty.txt"
out="$("$CLI" spot "$TMP/empty.txt" --rate 24 2>"$TMP/err")" && fail "empty list succeeded"
[ -z "$out" ] || fail "empty printed: $out"
[ "$(cat "$TMP/err")" = "tallyframe-cli: No timecodes found in $TMP/empty.txt at 24 fps" ] ||
  fail "empty said: $(cat "$TMP/err")"
out="$("$CLI" spot "$TMP/empty.txt" --rate 24 --json 2>/dev/null)" && fail "empty json succeeded"
[ "$out" = "[]" ] || fail "empty json: $out"
printf '01:00:04:27 door\n' >"$TMP/frame27.txt"
err="$("$CLI" spot "$TMP/frame27.txt" --rate 24 2>&1 >/dev/null)" && fail "frame 27 at 24 succeeded"
[ "$err" = $'1 line skipped: frame 27 does not exist at 24 fps\ntallyframe-cli: No timecodes found in '"$TMP/frame27.txt"' at 24 fps' ] ||
  fail "frame 27 said: $err"

# A Pro Tools session text gives its markers, at the rate it states unless told otherwise.
charade="$CORPUS/markers/protools_session_charade_25fps.txt"
out="$("$CLI" spot "$charade" 2>"$TMP/err")" || fail "session text"
[ "$(echo "$out" | wc -l)" = 3 ] || fail "session text gave: $out"
[ "$(echo "$out" | tail -1)" = '01:36:49:04  $Reel=R3' ] || fail "session text last: $out"
[ "$(cat "$TMP/err")" = "Read at 25 fps, the rate $charade states" ] || fail "rate said: $(cat "$TMP/err")"
"$CLI" spot "$charade" --rate 24 2>"$TMP/err" >/dev/null || fail "session text at 24"
[ "$(cat "$TMP/err")" = "This list is 25 fps: 3 marks read at 24 fps as asked" ] ||
  fail "rate mismatch said: $(cat "$TMP/err")"
err="$("$CLI" spot "$TMP/frame27.txt" 2>&1)" && fail "no rate accepted"
[[ "$err" == "tallyframe-cli: $TMP/frame27.txt does not state its frame rate: give --rate"* ]] ||
  fail "no rate said: $err"

# A session text written on macOS is Mac Roman; subframes are read at the frame.
printf 'SESSION NAME:\tx\nTIMECODE FORMAT:\t29.97 Drop Frame\n\nM A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n1\t01:00:07;12.37\tNo\x91l\n' >"$TMP/mac.txt"
[ "$("$CLI" spot "$TMP/mac.txt" 2>/dev/null)" = "01:00:07;12  Noël" ] || fail "mac roman"

err="$("$CLI" spot "$TMP/df.txt" --rate 47 2>&1)" && fail "unknown rate accepted"
[[ "$err" == "tallyframe-cli: Unknown frame rate 47 (use 24, 23.976, 25, 29.97nd, 29.97df, 30, 48, 50, 59.94nd, 59.94df or 60)" ]] \
  || fail "unknown rate said: $err"

# The high rates: a 59.94 drop-frame session is read at the rate it states,
# where ;00 to ;03 of a minute do not exist.
printf 'SESSION NAME:\tx\nTIMECODE FORMAT:\t59.94 Drop Frame\n\nM A R K E R S  L I S T I N G\n#\tLOCATION\tNAME\n1\t01:01:00;03\tgone\n2\t01:01:00;04\tfirst\n3\t01:00:10;59\tlate\n' >"$TMP/hfr.txt"
[ "$("$CLI" spot "$TMP/hfr.txt" 2>/dev/null)" = "$(printf '01:01:00;04  first\n01:00:10;59  late')" ] \
  || fail "59.94 drop-frame: $("$CLI" spot "$TMP/hfr.txt" 2>&1)"
[ "$("$CLI" spot "$TMP/hfr.txt" --rate 50 2>/dev/null)" = "$(printf '01:01:00:03  gone\n01:01:00:04  first')" ] \
  || fail "read at 50 fps: $("$CLI" spot "$TMP/hfr.txt" --rate 50 2>&1)"
err="$("$CLI" spot "$TMP/missing.txt" --rate 24 2>&1)" && fail "missing file accepted"
[ "$err" = "tallyframe-cli: Could not read $TMP/missing.txt" ] || fail "missing file said: $err"
err="$("$CLI" spot "$TMP" --rate 24 2>&1)" && fail "a folder accepted"
echo "ok"
