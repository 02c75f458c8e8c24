#!/usr/bin/env bash
# tallyframe-cli import-score: a score's scaffold read into a cue, the project
# saved with the previous file kept as ".bak", the ingest message printed.
source "$(dirname "$0")/common.bash"

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
rm -f "$TMP/p.tallyframe.bak"

# Twenty bars of 4/4 at 88, 3/4 from bar 9, a rehearsal mark "glass" in bar 14.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<score-partwise version="4.0"><part-list><score-part id="P1"><part-name>T</part-name></score-part></part-list><part id="P1">'
  for b in $(seq 1 20); do
    echo "<measure number=\"$b\">"
    [ "$b" = 1 ] && echo '<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4</beat-type></time></attributes><direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>88</per-minute></metronome></direction-type><sound tempo="88"/></direction>'
    [ "$b" = 9 ] && echo '<attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>'
    [ "$b" = 14 ] && echo '<direction><direction-type><rehearsal>glass</rehearsal></direction-type></direction>'
    if [ "$b" -ge 9 ]; then d=3; else d=4; fi
    echo "<note><rest measure=\"yes\"/><duration>$d</duration></note></measure>"
  done
  echo '</part></score-partwise>'
} >"$TMP/cue.musicxml"

cp "$TMP/p.tallyframe" "$TMP/before.tallyframe"
out="$("$CLI" import-score "$TMP/p.tallyframe" "$TMP/cue.musicxml")" || fail "import exit $?"
case "$out" in
  "Read cue.musicxml: 20 bars · sync points re-checked · ⌖ pinned “glass” → bar 14 · moved: "*) ;;
  *) fail "message: $out" ;;
esac
[ -f "$TMP/p.tallyframe.bak" ] || fail "no .bak"
cmp -s "$TMP/p.tallyframe.bak" "$TMP/before.tallyframe" || fail ".bak is not the previous file"
[ -d "$TMP/p.history" ] || fail "no history folder"
# The cue now holds the score's meters and its baseline; the glass hit is pinned to bar 14.
"$CLI" report "$TMP/p.tallyframe" --json >"$TMP/report.json" || fail "report"
grep -q '"lastSynced"' "$TMP/p.tallyframe" || fail "no baseline saved"
tr -d ' \n' <"$TMP/p.tallyframe" | grep -q '"timeSignatures":\[{"startBar":1,"numerator":4,"denominator":4},{"startBar":9,"numerator":3,"denominator":4}\]' \
  || fail "meters not saved"
tr -d ' \n' <"$TMP/p.tallyframe" | grep -q '"label":"glass","important":true,"lock":{"bar":14,"beat":1}' \
  || fail "glass not pinned"

# Reading the same score again moves nothing.
out="$("$CLI" import-score "$TMP/p.tallyframe" "$TMP/cue.musicxml" --cue 1)" || fail "again"
[ "$out" = "Read cue.musicxml: 20 bars · sync points re-checked · nothing moved" ] || fail "again: $out"

# A MuseScore archive from the corpus.
out="$("$CLI" import-score "$TMP/p.tallyframe" "$CORPUS/mscz/lieder_stanford_fare_well_v460.mscz")" \
  || fail "mscz"
case "$out" in "Read lieder_stanford_fare_well_v460.mscz: 73 bars · sync points re-checked"*) ;;
  *) fail "mscz: $out" ;; esac
out="$("$CLI" import-score "$TMP/p.tallyframe" "$CORPUS/mscz/lieder_somervell_into_my_heart_v301.mscx")" \
  || fail "mscx"
case "$out" in "Read lieder_somervell_into_my_heart_v301.mscx: "*" bars · sync points re-checked"*) ;;
  *) fail "mscx: $out" ;; esac

# Compressed MusicXML.
out="$("$CLI" import-score "$TMP/p.tallyframe" "$CORPUS/musicxml/openscore_wolf_italian_serenade.mxl")" \
  || fail "mxl"
case "$out" in "Read openscore_wolf_italian_serenade.mxl: 643 bars · sync points re-checked"*) ;;
  *) fail "mxl: $out" ;; esac

# Failures change nothing.
cp "$TMP/p.tallyframe" "$TMP/kept.tallyframe"
head -c 40000 "$CORPUS/musicxml/openscore_wolf_italian_serenade.mxl" >"$TMP/half.mxl"
err="$("$CLI" import-score "$TMP/p.tallyframe" "$TMP/half.mxl" 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: Couldn't read that score: Not a readable compressed MusicXML file (.mxl)" ] \
  || fail "half .mxl: $rc $err"
err="$("$CLI" import-score "$TMP/p.tallyframe" "$TMP/cue.musicxml" --cue 2 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: No cue 2: the project has 1 cue" ] || fail "--cue 2: $rc $err"
echo '{' >"$TMP/broken.tallyframe"
err="$("$CLI" import-score "$TMP/broken.tallyframe" "$TMP/cue.musicxml" 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: File is not valid JSON" ] || fail "broken project: $rc $err"
cmp -s "$TMP/p.tallyframe" "$TMP/kept.tallyframe" || fail "a failure changed the project"
"$CLI" import-score "$TMP/p.tallyframe" >/dev/null 2>&1; [ $? = 2 ] || fail "usage exit"
"$CLI" import-score --help | grep -q -- "--cue" || fail "help"
echo ok
