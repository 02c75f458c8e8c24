#!/usr/bin/env bash
# tallyframe-cli read-score on the corpus scores: text and JSON output, failures.
source "$(dirname "$0")/common.bash"

# Every corpus score reads, compressed .mxl included.
for f in "$CORPUS"/musicxml/* "$CORPUS"/mscz/*; do
  "$CLI" read-score "$f" --json >"$TMP/out" 2>"$TMP/err"
  rc=$?
  [ $rc -eq 0 ] || fail "$f: exit $rc: $(cat "$TMP/err")"
  grep -q '"measureCount": [1-9]' "$TMP/out" || fail "$f: no measures"
done
"$CLI" read-score "$CORPUS/musicxml/openscore_wolf_italian_serenade.mxl" --json | grep -q '"measureCount": 643,' \
  || fail "wolf .mxl bars"
head -c 40000 "$CORPUS/musicxml/openscore_wolf_italian_serenade.mxl" >"$TMP/half.mxl"
err="$("$CLI" read-score "$TMP/half.mxl" 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: Not a readable compressed MusicXML file (.mxl)" ] || fail "half .mxl: $rc $err"

# The rall. spanners of this song start ramps in their own bars.
"$CLI" read-score "$CORPUS/mscz/lieder_stanford_fare_well_v460.mscz" >"$TMP/out" || fail "stanford exit"
cat >"$TMP/want" <<WANT
$CORPUS/mscz/lieder_stanford_fare_well_v460.mscz: 73 bars, beat unit 4, 1249 notes
Meters:  bar 1 4/4
Tempi:  bar 1 60  bar 25 72  bar 37 72 ramp  bar 38 60  bar 48 60 ramp  bar 50 120  bar 54 120 ramp  bar 57 52
Marks:  bar 12 A  bar 25 B  bar 41 C  bar 50 D  bar 65 E
Fermata bars: none
WANT
diff "$TMP/want" "$TMP/out" || fail "stanford text"

"$CLI" read-score "$CORPUS/musicxml/osmd_test_tempo_change.musicxml" --json >"$TMP/out" || fail "tempo change exit"
cat >"$TMP/want" <<'WANT'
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
diff "$TMP/want" "$TMP/out" || fail "tempo change JSON"

# 6/8 counts eighths: the quartet's sound tempo 60 reads as 120.
"$CLI" read-score "$CORPUS/musicxml/openscore_maier_string_quartet_A.musicxml" >"$TMP/out" || fail "maier exit"
grep -qx 'Meters:  bar 1 6/8  bar 92 3/4  bar 190 1/4  bar 191 3/4' "$TMP/out" || fail "maier meters: $(cat "$TMP/out")"
grep -q '^Tempi:  bar 1 120  bar 27 160 ' "$TMP/out" || fail "maier tempi: $(cat "$TMP/out")"
grep -qx 'Fermata bars: 91 104 106 189 230 231' "$TMP/out" || fail "maier fermatas: $(cat "$TMP/out")"

# One song saved by MuseScore 3 (.mscx) and 4 (.mscz) reads alike; the extension picks the reader in any case.
cp "$CORPUS/mscz/lieder_somervell_into_my_heart_v460.mscz" "$TMP/SONG.MSCZ"
"$CLI" read-score "$CORPUS/mscz/lieder_somervell_into_my_heart_v301.mscx" --json >"$TMP/v3" || fail "v3 exit"
"$CLI" read-score "$TMP/SONG.MSCZ" --json >"$TMP/v4" || fail "v4 exit"
diff "$TMP/v3" "$TMP/v4" || fail "versions differ"

# Failures: the reader's own text, exit 1; usage errors exit 2.
printf '<score-timewise version="4.0"><measure number="1"/></score-timewise>' >"$TMP/timewise.musicxml"
"$CLI" read-score "$TMP/timewise.musicxml" >"$TMP/out" 2>"$TMP/err"
[ $? -eq 1 ] || fail "timewise exit"
[ "$(cat "$TMP/err")" = "tallyframe-cli: Timewise MusicXML is not supported yet" ] || fail "timewise: $(cat "$TMP/err")"
[ ! -s "$TMP/out" ] || fail "timewise wrote to stdout"
cp "$CORPUS/mscz/lieder_webern_so_ich_traurig_bin_v302.mscx" "$TMP/score.mscz"
"$CLI" read-score "$TMP/score.mscz" 2>"$TMP/err"
[ $? -eq 1 ] || fail "mscx as mscz exit"
[ "$(cat "$TMP/err")" = "tallyframe-cli: Not a readable MuseScore file (.mscz)" ] || fail "mscx as mscz: $(cat "$TMP/err")"
"$CLI" read-score "$TMP/missing.xml" 2>"$TMP/err"
[ $? -eq 1 ] || fail "missing file exit"
[ "$(cat "$TMP/err")" = "tallyframe-cli: Could not read $TMP/missing.xml" ] || fail "missing: $(cat "$TMP/err")"
"$CLI" read-score >/dev/null 2>&1
[ $? -eq 2 ] || fail "no FILE is a usage error"
"$CLI" read-score --help | grep -q -- '--json' || fail "help"
echo "read-score: ok"
