#!/usr/bin/env bash
# tallyframe-cli suggest --readable: easiest-to-read first among equal landers.
source "$(dirname "$0")/common.bash"

cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Seg", "rate": "24", "startTC": "01:00:00:00",
  "hits": [
    {"id": "a", "tc": "01:00:07:21", "label": "a"},
    {"id": "b", "tc": "01:00:10:00", "label": "b"},
    {"id": "c", "tc": "01:00:12:00", "label": "c"}]}]}}
JSON
plain="$("$CLI" suggest "$TMP/p.tallyframe" --segment 1)" || fail "plain"
readable="$("$CLI" suggest "$TMP/p.tallyframe" --segment 1 --readable)" || fail "readable"
[ "$(echo "$plain" | wc -l)" = "$(echo "$readable" | wc -l)" ] || fail "lengths differ"
# The same suggestions, each with its note.
[ "$(echo "$readable" | sed 's/  (prints as .*)$//' | sort)" = "$(echo "$plain" | sort)" ] \
  || fail "not the same suggestions: $readable"
echo "$readable" | head -1 | grep -qx '4/4 · ♩=122 · 4 bars → 5:1 (0f)  (prints as ♩=122 · no meter change)' \
  || fail "first: $readable"
# The 2/2 meter change gives way to the other 4/4 landings.
[ "$(echo "$readable" | sed -n 2p | cut -c1-3)" = "4/4" ] || fail "second: $readable"
[ "$(echo "$plain" | sed -n 2p | cut -c1-3)" = "2/2" ] || fail "default order changed: $plain"
"$CLI" suggest "$TMP/p.tallyframe" --segment 1 --readable --limit 3 | wc -l | grep -qx 3 || fail "limit"
"$CLI" suggest "$TMP/p.tallyframe" --segment 1 --json --limit 1 \
  | grep -qF '"note": "prints as ♩=122 · no meter change"' || fail "json note"
"$CLI" suggest "$TMP/p.tallyframe" --hits b,c --readable | head -1 \
  | grep -qx '4/4 · ♩=120  (prints as ♩=120 · no meter change)' || fail "region"
echo ok
