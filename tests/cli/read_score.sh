#!/usr/bin/env bash
# tallyframe-cli read-score on the corpus scores: text and JSON output, failures.
set -u
CLI="$1"
CORPUS="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Every corpus score reads; a compressed .mxl is not MusicXML text.
for f in "$CORPUS"/musicxml/* "$CORPUS"/mscz/*; do
  "$CLI" read-score "$f" --json >"$tmp/out" 2>"$tmp/err"
  rc=$?
  case "$f" in
    *.mxl)
      [ $rc -eq 1 ] || fail "$f: exit $rc"
      [ "$(cat "$tmp/err")" = "tallyframe-cli: This does not look like a MusicXML file" ] || fail "$f: $(cat "$tmp/err")"
      ;;
    *)
      [ $rc -eq 0 ] || fail "$f: exit $rc: $(cat "$tmp/err")"
      grep -q '"measureCount": [1-9]' "$tmp/out" || fail "$f: no measures"
      ;;
  esac
done

# The rall. spanners of this song start ramps in their own bars.
"$CLI" read-score "$CORPUS/mscz/lieder_stanford_fare_well_v460.mscz" >"$tmp/out" || fail "stanford exit"
cat >"$tmp/want" <<WANT
$CORPUS/mscz/lieder_stanford_fare_well_v460.mscz: 73 bars, beat unit 4, 1249 notes
Meters:  bar 1 4/4
Tempi:  bar 1 60  bar 25 72  bar 37 72 ramp  bar 38 60  bar 48 60 ramp  bar 50 120  bar 54 120 ramp  bar 57 52
Marks:  bar 12 A  bar 25 B  bar 41 C  bar 50 D  bar 65 E
Fermata bars: none
WANT
diff "$tmp/want" "$tmp/out" || fail "stanford text"

"$CLI" read-score "$CORPUS/musicxml/osmd_test_tempo_change.musicxml" --json >"$tmp/out" || fail "tempo change exit"
cat >"$tmp/want" <<'WANT'
{
  "timeSignatures": [
    {
      "startBar": 1,
      "numerator": 2,
      "denominator": 4
    }
  ],
  "tempoEvents": [
    {
      "startBar": 1,
      "tempo": 120,
      "ramp": false
    },
    {
      "startBar": 2,
      "tempo": 60,
      "ramp": false
    }
  ],
  "beatUnit": 4,
  "measureCount": 2,
  "marks": [],
  "fermataBars": [],
  "notes": 2
}
WANT
diff "$tmp/want" "$tmp/out" || fail "tempo change JSON"

# 6/8 counts eighths: the quartet's sound tempo 60 reads as 120.
"$CLI" read-score "$CORPUS/musicxml/openscore_maier_string_quartet_A.musicxml" >"$tmp/out" || fail "maier exit"
grep -qx 'Meters:  bar 1 6/8  bar 92 3/4  bar 190 1/4  bar 191 3/4' "$tmp/out" || fail "maier meters: $(cat "$tmp/out")"
grep -q '^Tempi:  bar 1 120  bar 27 160 ' "$tmp/out" || fail "maier tempi: $(cat "$tmp/out")"
grep -qx 'Fermata bars: 91 104 106 189 230 231' "$tmp/out" || fail "maier fermatas: $(cat "$tmp/out")"

# One song saved by MuseScore 3 (.mscx) and 4 (.mscz) reads alike; the extension picks the reader in any case.
cp "$CORPUS/mscz/lieder_somervell_into_my_heart_v460.mscz" "$tmp/SONG.MSCZ"
"$CLI" read-score "$CORPUS/mscz/lieder_somervell_into_my_heart_v301.mscx" --json >"$tmp/v3" || fail "v3 exit"
"$CLI" read-score "$tmp/SONG.MSCZ" --json >"$tmp/v4" || fail "v4 exit"
diff "$tmp/v3" "$tmp/v4" || fail "versions differ"

# Failures: the reader's own text, exit 1; usage errors exit 2.
printf '<score-timewise version="4.0"><measure number="1"/></score-timewise>' >"$tmp/timewise.musicxml"
"$CLI" read-score "$tmp/timewise.musicxml" >"$tmp/out" 2>"$tmp/err"
[ $? -eq 1 ] || fail "timewise exit"
[ "$(cat "$tmp/err")" = "tallyframe-cli: Timewise MusicXML is not supported yet" ] || fail "timewise: $(cat "$tmp/err")"
[ ! -s "$tmp/out" ] || fail "timewise wrote to stdout"
cp "$CORPUS/mscz/lieder_webern_so_ich_traurig_bin_v302.mscx" "$tmp/score.mscz"
"$CLI" read-score "$tmp/score.mscz" 2>"$tmp/err"
[ $? -eq 1 ] || fail "mscx as mscz exit"
[ "$(cat "$tmp/err")" = "tallyframe-cli: Not a readable MuseScore file (.mscz)" ] || fail "mscx as mscz: $(cat "$tmp/err")"
"$CLI" read-score "$tmp/missing.xml" 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing file exit"
[ "$(cat "$tmp/err")" = "tallyframe-cli: Could not read $tmp/missing.xml" ] || fail "missing: $(cat "$tmp/err")"
"$CLI" read-score >/dev/null 2>&1
[ $? -eq 2 ] || fail "no FILE is a usage error"
"$CLI" read-score --help | grep -q -- '--json' || fail "help"
echo "read-score: ok"
