#!/usr/bin/env bash
# tallyframe-cli read-midi on the corpus MIDI files: notes in bars, JSON, refusals.
source "$(dirname "$0")/common.bash"

# Every file reads, except SMPTE-timed files and one whose tracks hold no notes.
for f in "$CORPUS"/midi/*; do
  "$CLI" read-midi "$f" --json >"$TMP/out" 2>"$TMP/err"
  rc=$?
  case "$(basename "$f")" in
    fq_smpte-timecode-25.mid | fq_smpte-timecode-29.mid | fq_unknown-chunks.mid)
      [ $rc -eq 1 ] || fail "$f: exit $rc"
      [ "$(cat "$TMP/err")" = "tallyframe-cli: Couldn't read that MIDI file" ] || fail "$f: $(cat "$TMP/err")"
      ;;
    *)
      [ $rc -eq 0 ] || fail "$f: exit $rc: $(cat "$TMP/err")"
      grep -q '"count": [1-9]' "$TMP/out" || fail "$f: no notes"
      ;;
  esac
done

# A one-quarter pickup: beat 4 of bar 1 in 4/4, bar 2 in 3/4.
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" --meter 3/4 >"$TMP/out" || fail "anacrusis exit"
cat >"$TMP/want" <<'WANT'
Read 6 notes from 1 track (3/4, beat unit 4)
2:1  midi 60  1 beat  staff 0 ReaSynth
2:2  midi 62  4 beats  staff 0 ReaSynth
3:3  midi 64  2 beats  staff 0 ReaSynth
4:2  midi 65  1 beat  staff 0 ReaSynth
4:3  midi 67  1 beat  staff 0 ReaSynth
5:1  midi 69  4 beats  staff 0 ReaSynth
WANT
diff "$TMP/want" "$TMP/out" || fail "anacrusis in 3/4"
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" | sed -n 2p >"$TMP/out"
[ "$(cat "$TMP/out")" = "1:4  midi 60  1 beat  staff 0 ReaSynth" ] || fail "anacrusis in 4/4: $(cat "$TMP/out")"

# Counted in eighths the same note lies on beat 7 of bar 1, two beats long.
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" --beat-unit 8 | sed -n 2p >"$TMP/out"
[ "$(cat "$TMP/out")" = "1:7  midi 60  2 beats  staff 0 ReaSynth" ] || fail "eighths: $(cat "$TMP/out")"

# JSON: a format 1 file with a conductor track and three named instrument tracks.
"$CLI" read-midi "$CORPUS/midi/nfroidure_yubatake_main_theme.mid" --json >"$TMP/out" || fail "yubatake exit"
head -3 "$TMP/out" >"$TMP/head"
printf '{\n  "count": 690,\n  "tracks": 3,\n' | diff - "$TMP/head" || fail "yubatake counts"
[ "$(grep -c '"staffName": "Lead_Square"' "$TMP/out")" -eq 271 ] || fail "Lead_Square notes"
[ "$(grep -c '"staffName": "Middle_Pulse"' "$TMP/out")" -eq 250 ] || fail "Middle_Pulse notes"
[ "$(grep -c '"staffName": "Bass_Tri"' "$TMP/out")" -eq 169 ] || fail "Bass_Tri notes"

# Usage errors exit 2.
for bad in "--meter 3/x" "--meter 0/4" "--meter 4" "--beat-unit 0" "--beat-unit 65"; do
  # shellcheck disable=SC2086
  "$CLI" read-midi "$CORPUS/midi/fq_twinkle.mid" $bad >/dev/null 2>&1
  [ $? -eq 2 ] || fail "$bad is a usage error"
done
"$CLI" read-midi "$TMP/missing.mid" 2>"$TMP/err"
[ $? -eq 1 ] || fail "missing exit"
[ "$(cat "$TMP/err")" = "tallyframe-cli: Could not read $TMP/missing.mid" ] || fail "missing: $(cat "$TMP/err")"
echo "read-midi: ok"
