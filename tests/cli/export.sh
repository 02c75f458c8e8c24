#!/usr/bin/env bash
# tallyframe-cli export: each deliverable of the example cue, and the package.
set -u
CLI="$1"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
base="Reel_1_Chase"
out="$("$CLI" export "$TMP/p.tallyframe" midi)" || fail "export midi"
[ "$out" = "Exported MIDI tempo track
$TMP/$base-tempo.mid" ] || fail "midi said: $out"
[ "$(head -c 4 "$TMP/$base-tempo.mid")" = "MThd" ] || fail "midi header"

"$CLI" export "$TMP/p.tallyframe" musicxml --out "$TMP/s.musicxml" >/dev/null || fail "musicxml"
grep -q '<score-partwise version="4.0">' "$TMP/s.musicxml" || fail "skeleton root"
grep -q '<words>accel.</words>' "$TMP/s.musicxml" || fail "skeleton accel."

"$CLI" export "$TMP/p.tallyframe" sheet >/dev/null || fail "sheet"
grep -q '<h1>Reel 1 / Chase</h1>' "$TMP/$base-timing.html" || fail "sheet heading"
"$CLI" export "$TMP/p.tallyframe" hits >/dev/null || fail "hits"
head -1 "$TMP/$base-hits.csv" | grep -qx 'Timecode,Label,Important,Nearest downbeat,Frames off,Nearest beat,Frames off (beat)' || fail "hits header"
"$CLI" export "$TMP/p.tallyframe" measures >/dev/null || fail "measures"
"$CLI" export "$TMP/p.tallyframe" cue-list-csv >/dev/null || fail "cue-list-csv"
[ -f "$TMP/master-cue-list cue list.csv" ] || fail "cue list csv name"

out="$("$CLI" export "$TMP/p.tallyframe" click --rate 44100)" || fail "click"
echo "$out" | head -1 | grep -qF "Exported click track: 44.1 kHz, 2-bar count-off" || fail "click said: $out"
wav="$TMP/$base-click.wav"
[ "$(head -c 4 "$wav")" = "RIFF" ] && [ "$(dd if="$wav" bs=1 skip=12 count=4 2>/dev/null)" = "bext" ] || fail "click header"

mkdir "$TMP/pkg"
out="$("$CLI" export "$TMP/p.tallyframe" package --out "$TMP/pkg")" || fail "package"
[ "$out" = "Exported 5 files for 1 cue" ] || fail "package said: $out"
[ "$(ls "$TMP/pkg" | wc -l)" = 5 ] || fail "package files: $(ls "$TMP/pkg")"
[ -f "$TMP/pkg/master cue list.html" ] && [ -f "$TMP/pkg/$base-template.musicxml" ] || fail "package names"

err="$("$CLI" export "$TMP/p.tallyframe" package --out "$TMP/missing/folder" 2>&1)" && fail "missing folder accepted"
echo "$err" | grep -q '^tallyframe-cli: ' || fail "missing folder said: $err"
"$CLI" export "$TMP/p.tallyframe" nonsense 2>/dev/null; [ $? = 2 ] || fail "unknown deliverable is a usage error"
echo ok
