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

# An empty list prints nothing and succeeds; JSON gives an empty array.
: >"$TMP/empty.txt"
[ -z "$("$CLI" spot "$TMP/empty.txt" --rate 24)" ] || fail "empty"
[ "$("$CLI" spot "$TMP/empty.txt" --rate 24 --json)" = "[]" ] || fail "empty json"

err="$("$CLI" spot "$TMP/df.txt" --rate 48 2>&1)" && fail "unknown rate accepted"
[[ "$err" == "tallyframe-cli: Unknown frame rate 48"* ]] || fail "unknown rate said: $err"
err="$("$CLI" spot "$TMP/missing.txt" --rate 24 2>&1)" && fail "missing file accepted"
[ "$err" = "tallyframe-cli: Could not read $TMP/missing.txt" ] || fail "missing file said: $err"
err="$("$CLI" spot "$TMP" --rate 24 2>&1)" && fail "a folder accepted"
echo "ok"
