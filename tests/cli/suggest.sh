#!/usr/bin/env bash
# tallyframe-cli suggest: segment and region suggestions through the store.
source "$(dirname "$0")/common.bash"

# A default cue with sync points at 7.875 s (189 frames), 10, 12 and 14 s.
cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Seg", "rate": "24", "startTC": "01:00:00:00",
  "hits": [
    {"id": "a", "tc": "01:00:07:21", "label": "a"},
    {"id": "b", "tc": "01:00:10:00", "label": "b"},
    {"id": "c", "tc": "01:00:12:00", "label": "c"},
    {"id": "d", "tc": "01:00:14:00", "label": "d"}]}]}}
JSON
out="$("$CLI" suggest "$TMP/p.tallyframe" --segment 1 --limit 4)" || fail "segment"
expected=$'4/4 · ♩=122 · 4 bars → 5:1 (0f)\n2/2 · 𝅗𝅥=61 · 4 bars → 5:1 (0f)\n2/4 · ♩=122 · 8 bars → 9:1 (0f)\n3/4 · ♩=160 · 7 bars → 8:1 (0f)'
[ "$out" = "$expected" ] || fail "segment 1 gave: $out"

json="$("$CLI" suggest "$TMP/p.tallyframe" --segment 1 --json --limit 1)" || fail "segment json"
for k in '"label": "4/4 · ♩=122 · 4 bars → 5:1 (0f)"' '"kind": "constant"' '"tempoBU": 122' \
         '"bars": 4' '"landsBar": 5' '"framesOff": 0' '"withinTolerance": true'; do
  echo "$json" | grep -qF "$k" || fail "segment json lacks $k: $json"
done

# A pinned target keeps only suggestions landing on its bar.
sed 's/"id": "a", "tc": "01:00:07:21", "label": "a"/&, "lock": {"bar": 9, "beat": 1}/' \
  "$TMP/p.tallyframe" >"$TMP/pinned.tallyframe"
"$CLI" suggest "$TMP/pinned.tallyframe" --segment 1 | grep -v '→ 9:1' && fail "pinned kept other bars"
"$CLI" suggest "$TMP/pinned.tallyframe" --segment 1 | grep -q '^2/4 · ♩=122 · 8 bars → 9:1 (0f)$' \
  || fail "pinned lost its bar"

# Region: b, c and d at 10, 12 and 14 s fit 4/4 at 120 from bar 6.
out="$("$CLI" suggest "$TMP/p.tallyframe" --hits d,b,c --limit 2)" || fail "region"
[ "$(echo "$out" | head -1)" = "4/4 · ♩=120" ] || fail "region gave: $out"
"$CLI" suggest "$TMP/p.tallyframe" --hits b,c --json | grep -q '"allWithinTolerance": true' \
  || fail "region json"

"$CLI" suggest "$TMP/p.tallyframe" --no-odd --segment 1 --limit 24 | grep -qE '^(5/4|7/4|5/8|7/8) ' \
  && fail "--no-odd listed an odd meter"
err="$("$CLI" suggest "$TMP/p.tallyframe" --segment 9 2>&1)" && fail "segment 9 accepted"
[ "$err" = "tallyframe-cli: No segment 9: the cue has 4 segments" ] || fail "segment 9: $err"
err="$("$CLI" suggest "$TMP/p.tallyframe" --hits b,zz 2>&1)" && fail "unknown id accepted"
[ "$err" = "tallyframe-cli: No sync point with id zz" ] || fail "unknown id: $err"
"$CLI" suggest "$TMP/p.tallyframe" >/dev/null 2>&1; [ $? = 2 ] || fail "no target is a usage error"
"$CLI" suggest "$TMP/p.tallyframe" --segment 1 --hits a,b >/dev/null 2>&1; [ $? = 2 ] \
  || fail "both targets is a usage error"
echo ok
