#!/usr/bin/env bash
# tallyframe-cli example: the built-in example cue written as a project, and
# its landing report as a person reads it.
source "$(dirname "$0")/common.bash"

[ "$("$CLI" example "$TMP/chase.tallyframe")" = "$TMP/chase.tallyframe" ] || fail "example output"
grep -q '"name": "Reel 1 / Chase"' "$TMP/chase.tallyframe" || fail "example cue name"

out="$("$CLI" report "$TMP/chase.tallyframe")" || fail "report"
row() { echo "$out" | grep -E "$1" >/dev/null || fail "no row /$1/ in:
$out"; }
row '^★  door +01:00:09:23  5:1 +0 +spot-on$'
row '^   he turns +01:00:16:09  8:1 +\+1 +spot-on$'
row '^★  glass +01:00:25:18  13:1 +\+4 +4 frames late$'
row '^★  impact +01:00:32:00  17:1 +0 +spot-on$'
echo "$out" | head -2 | grep -q '^accel. ♩=88→159 (bars 1–17), ♩=159 (bar 17+)$' || fail "tempo line: $out"

# Writing again keeps the previous file as ".bak".
"$CLI" example "$TMP/chase.tallyframe" >/dev/null || fail "second write"
[ -f "$TMP/chase.tallyframe.bak" ] || fail "no .bak kept"
err="$("$CLI" example "$TMP/no/such/dir/x.tallyframe" 2>&1)" && fail "unwritable path accepted"
[[ "$err" == "tallyframe-cli: "* ]] || fail "unwritable path said: $err"
echo ok
