#!/usr/bin/env bash
# tallyframe-cli apply: one suggestion applied as "Use this" applies it, saved.
source "$(dirname "$0")/common.bash"

# The example chase: catching glass from he turns with the first suggestion
# lands it spot-on and leaves door and he turns where they were.
"$CLI" example "$TMP/ex.tallyframe" >/dev/null || fail "example"
before="$("$CLI" report "$TMP/ex.tallyframe")" || fail "report before"
[ "$("$CLI" suggest "$TMP/ex.tallyframe" --segment 3 --limit 1)" = "4/4 · ♩=102 · 4 bars → 12:1 (0f)" ] \
  || fail "the first glass suggestion changed"
out="$("$CLI" apply "$TMP/ex.tallyframe" --segment 3 --choice 1)" || fail "apply segment"
[ "$(echo "$out" | head -1)" = "Bars 8–12: 4/4 ♩=102 · “glass” spot-on · pinned ⌖" ] \
  || fail "apply printed: $out"
echo "$out" | grep -qE '^★  glass +01:00:25:18  12:1 ⌖  0 +spot-on$' || fail "glass: $out"
for hit in door 'he turns'; do
  [ "$(echo "$out" | grep "  $hit  ")" = "$(echo "$before" | grep "  $hit  ")" ] \
    || fail "$hit moved: $out"
done
# Saved with a backup, and what was printed is what the project now reports.
[ -f "$TMP/ex.tallyframe.bak" ] || fail "no .bak"
after="$("$CLI" report "$TMP/ex.tallyframe")" || fail "report after"
[ "$(echo "$after" | tail -n +2)" = "$(echo "$out" | tail -n +2)" ] || fail "saved: $after"
# The cue stays in 4/4: the score template has one time signature.
mkdir "$TMP/out"
"$CLI" export "$TMP/ex.tallyframe" --out "$TMP/out" --only musicxml >/dev/null || fail "export"
[ "$(grep -c '<time' "$TMP/out/Reel_1_Chase-skeleton.musicxml")" = 1 ] || fail "more than one <time>"

# A region: b, c and d at 10, 12 and 14 s; the second fit is 3/4 at 90 from bar 6.
cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Seg", "rate": "24", "startTC": "01:00:00:00",
  "hits": [
    {"id": "a", "tc": "01:00:07:21", "label": "a"},
    {"id": "b", "tc": "01:00:10:00", "label": "b"},
    {"id": "c", "tc": "01:00:12:00", "label": "c"},
    {"id": "d", "tc": "01:00:14:00", "label": "d"}]}]}}
JSON
[ "$("$CLI" suggest "$TMP/p.tallyframe" --hits d,b,c --limit 2 | tail -1)" = "3/4 · ♩=90" ] \
  || fail "the second region fit changed"
out="$("$CLI" apply "$TMP/p.tallyframe" --hits d,b,c --choice 2)" || fail "apply region"
[ "$(echo "$out" | head -1)" = "Bars 6–8: 3/4 ♩=90" ] || fail "region printed: $out"
for hit in b c d; do
  echo "$out" | grep -qE "^  $hit .* 0 +spot-on$" || fail "region missed $hit: $out"
done
json="$("$CLI" apply "$TMP/p.tallyframe" --segment 1 --choice 1 --json)" || fail "apply json"
for k in '"applied": "Bars 1–5: 4/4 ♩=122 · “a” spot-on · pinned ⌖"' '"anchored": true'; do
  echo "$json" | grep -qF "$k" || fail "json lacks $k: $json"
done

# A 2-second fermata on bar 3 comes before door (pinned to bar 3) now, but
# after bar 3's downbeat once applied: the suggestions count it where it will be.
cat >"$TMP/h.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Hold", "rate": "24", "startTC": "01:00:00:00",
  "holds": [{"bar": 3, "beat": 1, "seconds": 2}],
  "hits": [{"id": "a", "tc": "01:00:07:00", "label": "door", "lock": {"bar": 3, "beat": 1}}]}]}}
JSON
[ "$("$CLI" suggest "$TMP/h.tallyframe" --segment 1 --limit 1)" = "12/8 · ♪=206 · 2 bars → 3:1 (0f)" ] \
  || fail "hold suggestion"
out="$("$CLI" apply "$TMP/h.tallyframe" --segment 1 --choice 1)" || fail "apply over a hold"
[ "$(echo "$out" | head -1)" = "Bars 1–3: 12/8 ♪=206 · “door” spot-on · pinned ⌖" ] \
  || fail "hold apply printed: $out"

# A caesura on bar 1's downbeat is held time inside the first segment: the
# written 4/4 at 120 is offered spot-on and lands so (it adds no tempo).
cat >"$TMP/c.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Caesura", "rate": "24", "startTC": "01:00:00:00",
  "holds": [{"bar": 1, "beat": 1, "seconds": 1, "kind": "caesura"}],
  "hits": [{"id": "a", "tc": "01:00:09:00", "label": "door"}]}]}}
JSON
[ "$("$CLI" suggest "$TMP/c.tallyframe" --segment 1 --limit 1)" = "4/4 · ♩=120 · 4 bars → 5:1 (0f)" ] \
  || fail "caesura suggestion"
out="$("$CLI" apply "$TMP/c.tallyframe" --segment 1 --choice 1)" || fail "apply over a caesura"
[ "$(echo "$out" | head -1)" = "Bars 1–5: 4/4 ♩=120 · “door” spot-on · pinned ⌖" ] \
  || fail "caesura apply printed: $out"

err="$("$CLI" apply "$TMP/p.tallyframe" --segment 1 --choice 99 2>&1)" && fail "choice 99 accepted"
[[ "$err" == "tallyframe-cli: No choice 99: segment 1 has "*" suggestions" ]] || fail "choice 99: $err"
err="$("$CLI" apply "$TMP/p.tallyframe" --segment 9 --choice 1 2>&1)" && fail "segment 9 accepted"
[ "$err" = "tallyframe-cli: No segment 9: the cue has 4 segments" ] || fail "segment 9: $err"
err="$("$CLI" apply "$TMP/p.tallyframe" --hits b,zz --choice 1 2>&1)" && fail "unknown id accepted"
[ "$err" = "tallyframe-cli: No sync point with id zz" ] || fail "unknown id: $err"
"$CLI" apply "$TMP/p.tallyframe" --segment 1 >/dev/null 2>&1; [ $? = 2 ] || fail "no choice is a usage error"
"$CLI" apply "$TMP/p.tallyframe" --choice 1 >/dev/null 2>&1; [ $? = 2 ] || fail "no target is a usage error"
"$CLI" apply "$TMP/p.tallyframe" --segment 1 --hits a,b --choice 1 >/dev/null 2>&1; [ $? = 2 ] \
  || fail "both targets is a usage error"
echo ok
