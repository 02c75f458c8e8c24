#!/usr/bin/env bash
# tallyframe-cli export: a cue's deliverables, a chosen few, and the package.
source "$(dirname "$0")/common.bash"

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
base="Reel_1_Chase"

mkdir "$TMP/cue"
out="$("$CLI" export "$TMP/p.tallyframe" --out "$TMP/cue")" || fail "export cue"
expected="$TMP/cue/$base-tempo.mid
$TMP/cue/$base-timing.html
$TMP/cue/$base-hits.csv
$TMP/cue/$base-measures.csv
$TMP/cue/$base-skeleton.musicxml
$TMP/cue/$base-click.wav"
[ "$out" = "$expected" ] || fail "cue export printed: $out"
[ "$(head -c 4 "$TMP/cue/$base-tempo.mid")" = "MThd" ] || fail "midi header"
grep -q '<score-partwise version="4.0">' "$TMP/cue/$base-skeleton.musicxml" || fail "skeleton root"
grep -q '<words>accel.</words>' "$TMP/cue/$base-skeleton.musicxml" || fail "skeleton accel."
grep -q '<h1>Reel 1 / Chase</h1>' "$TMP/cue/$base-timing.html" || fail "sheet heading"
head -1 "$TMP/cue/$base-hits.csv" | grep -qx 'Timecode,Label,Important,Nearest downbeat,Frames off,Nearest beat,Frames off (beat)' || fail "hits header"
wav="$TMP/cue/$base-click.wav"
# RIFF header (12), bext chunk (8 + 602), fmt chunk header (8), format and channels (4): the rate
[ "$(head -c 4 "$wav")" = "RIFF" ] && [ "$(dd if="$wav" bs=1 skip=12 count=4 2>/dev/null)" = "bext" ] || fail "click header"
[ "$(od -An -tu4 -j634 -N4 "$wav" | tr -d ' ')" = 48000 ] || fail "default click rate"

mkdir "$TMP/few"
out="$("$CLI" export "$TMP/p.tallyframe" --out "$TMP/few" --only click,cue-list-csv --click-rate 44100)" || fail "export --only"
[ "$out" = "$TMP/few/$base-click.wav
$TMP/few/master cue list.csv" ] || fail "--only printed: $out"
! grep -q "—" "$TMP/few/master cue list.csv" || fail "an empty cell holds a dash"
[ "$(od -An -tu4 -j634 -N4 "$TMP/few/$base-click.wav" | tr -d ' ')" = 44100 ] || fail "44.1 kHz click"

mkdir "$TMP/pkg"
out="$("$CLI" export "$TMP/p.tallyframe" --all --out "$TMP/pkg")" || fail "package"
[ "$(echo "$out" | wc -l)" = 5 ] || fail "package printed: $out"
[ "$(ls "$TMP/pkg" | wc -l)" = 5 ] || fail "package files: $(ls "$TMP/pkg")"
# The package names its files as the single exports do.
[ -f "$TMP/pkg/master cue list.html" ] && [ -f "$TMP/pkg/$base-skeleton.musicxml" ] || fail "package names"

# A missing folder is made, parents and all; every file error names its path.
out="$("$CLI" export "$TMP/p.tallyframe" --all --out "$TMP/missing/folder")" || fail "missing folder refused"
[ "$(ls "$TMP/missing/folder" | wc -l)" = 5 ] || fail "missing folder got: $(ls "$TMP/missing/folder")"
err="$("$CLI" export "$TMP/p.tallyframe" --out "$TMP/p.tallyframe/sub" 2>&1)"; [ $? = 1 ] || fail "folder under a file exit"
[[ "$err" == "tallyframe-cli: Could not create the folder $TMP/p.tallyframe/sub: "* ]] || fail "folder under a file said: $err"
mkdir -p "$TMP/blocked/$base-tempo.mid"
err="$("$CLI" export "$TMP/p.tallyframe" --out "$TMP/blocked" --only midi 2>&1)"; [ $? = 1 ] || fail "blocked write exit"
[[ "$err" == "tallyframe-cli: Could not write $TMP/blocked/$base-tempo.mid: "* ]] || fail "blocked write said: $err"
"$CLI" export "$TMP/p.tallyframe" --out "$TMP" --only nonsense >/dev/null 2>&1; [ $? = 2 ] || fail "unknown deliverable is a usage error"
"$CLI" export "$TMP/p.tallyframe" >/dev/null 2>&1; [ $? = 2 ] || fail "--out is required"
"$CLI" export "$TMP/p.tallyframe" --all --cue 1 --out "$TMP" >/dev/null 2>&1; [ $? = 2 ] || fail "--all with --cue is a usage error"
err="$(echo '{' > "$TMP/bad.tallyframe"; "$CLI" export "$TMP/bad.tallyframe" --out "$TMP" 2>&1)"; [ $? = 1 ] || fail "bad project exit"
[ "$err" = "tallyframe-cli: File is not valid JSON" ] || fail "bad project said: $err"
echo ok
