#!/usr/bin/env bash
# tallyframe-cli read-midi on the corpus MIDI files: notes in bars, JSON, refusals.
set -u
CLI="$1"
CORPUS="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# Every file reads, except SMPTE-timed files and one whose tracks hold no notes.
for f in "$CORPUS"/midi/*; do
  "$CLI" read-midi "$f" --json >"$tmp/out" 2>"$tmp/err"
  rc=$?
  case "$(basename "$f")" in
    fq_smpte-timecode-25.mid | fq_smpte-timecode-29.mid | fq_unknown-chunks.mid)
      [ $rc -eq 1 ] || fail "$f: exit $rc"
      [ "$(cat "$tmp/err")" = "tallyframe-cli: Couldn't read that MIDI file" ] || fail "$f: $(cat "$tmp/err")"
      ;;
    *)
      [ $rc -eq 0 ] || fail "$f: exit $rc: $(cat "$tmp/err")"
      grep -q '"count": [1-9]' "$tmp/out" || fail "$f: no notes"
      ;;
  esac
done

# A one-quarter pickup: beat 4 of bar 1 in 4/4, bar 2 in 3/4.
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" --meter 3/4 >"$tmp/out" || fail "anacrusis exit"
cat >"$tmp/want" <<'WANT'
Read 6 notes from 1 track (3/4, beat unit 4)
2:1  midi 60  1 beat  staff 0 ReaSynth
2:2  midi 62  4 beats  staff 0 ReaSynth
3:3  midi 64  2 beats  staff 0 ReaSynth
4:2  midi 65  1 beat  staff 0 ReaSynth
4:3  midi 67  1 beat  staff 0 ReaSynth
5:1  midi 69  4 beats  staff 0 ReaSynth
WANT
diff "$tmp/want" "$tmp/out" || fail "anacrusis in 3/4"
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" | sed -n 2p >"$tmp/out"
[ "$(cat "$tmp/out")" = "1:4  midi 60  1 beat  staff 0 ReaSynth" ] || fail "anacrusis in 4/4: $(cat "$tmp/out")"

# Counted in eighths the same note lies on beat 7 of bar 1, two beats long.
"$CLI" read-midi "$CORPUS/midi/partitura_test_anacrusis.mid" --beat-unit 8 | sed -n 2p >"$tmp/out"
[ "$(cat "$tmp/out")" = "1:7  midi 60  2 beats  staff 0 ReaSynth" ] || fail "eighths: $(cat "$tmp/out")"

# JSON: a format 1 file with a conductor track and three named instrument tracks.
"$CLI" read-midi "$CORPUS/midi/nfroidure_yubatake_main_theme.mid" --json >"$tmp/out" || fail "yubatake exit"
head -3 "$tmp/out" >"$tmp/head"
printf '{\n  "count": 690,\n  "tracks": 3,\n' | diff - "$tmp/head" || fail "yubatake counts"
[ "$(grep -c '"staffName": "Lead_Square"' "$tmp/out")" -eq 271 ] || fail "Lead_Square notes"
[ "$(grep -c '"staffName": "Middle_Pulse"' "$tmp/out")" -eq 250 ] || fail "Middle_Pulse notes"
[ "$(grep -c '"staffName": "Bass_Tri"' "$tmp/out")" -eq 169 ] || fail "Bass_Tri notes"

# Usage errors exit 2.
for bad in "--meter 3/x" "--meter 0/4" "--meter 4" "--beat-unit 0" "--beat-unit 65"; do
  # shellcheck disable=SC2086
  "$CLI" read-midi "$CORPUS/midi/fq_twinkle.mid" $bad >/dev/null 2>&1
  [ $? -eq 2 ] || fail "$bad is a usage error"
done
"$CLI" read-midi "$tmp/missing.mid" 2>"$tmp/err"
[ $? -eq 1 ] || fail "missing exit"
[ "$(cat "$tmp/err")" = "tallyframe-cli: Could not read $tmp/missing.mid" ] || fail "missing: $(cat "$tmp/err")"
echo "read-midi: ok"
