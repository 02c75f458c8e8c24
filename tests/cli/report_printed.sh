#!/usr/bin/env bash
# tallyframe-cli report --printed: landings with every tempo mark as printed.
source "$(dirname "$0")/common.bash"

# ♩=103.6 from bar 1; the impact (★) lands on bar 17 and the door on bar 1.
cat >"$TMP/p.tallyframe" <<'JSON'
{"app": "Tallyframe", "schema": 3, "project": {"activeCue": 0, "cues": [{
  "name": "Rounded", "rate": "24", "startTC": "01:00:00:00",
  "tempo": {"events": [{"startBar": 1, "tempo": 103.6}]},
  "hits": [
    {"id": "a", "tc": "01:00:37:02", "label": "impact", "important": true},
    {"id": "b", "tc": "01:00:00:00", "label": "door"}]}]}}
JSON
out="$("$CLI" report "$TMP/p.tallyframe" --printed)" || fail "report --printed"
echo "$out" | grep -qx 'as printed (whole BPM): ♩=104' || fail "printed map line: $out"
echo "$out" | grep -q '^ *sync point .*landing  as printed$' || fail "header: $out"
echo "$out" | grep -q '^★  impact .* 0    spot-on  +4 · 4 frames late$' || fail "impact row: $out"
echo "$out" | grep -q '^   door .*  same$' || fail "door row: $out"
echo "$out" | grep -qx '⚠ bar 1: ♩=103.6 prints as ♩=104 and puts “impact” 4 frames late. Print one decimal: ♩=103.6' \
  || fail "warning: $out"

# Without --printed the report is as it always was.
"$CLI" report "$TMP/p.tallyframe" | grep -q 'as printed' && fail "plain report shows the printed column"

# Tenths print ♩=103.6 as it is: nothing differs, no warning.
out="$("$CLI" report "$TMP/p.tallyframe" --printed --tenths)" || fail "--tenths"
echo "$out" | grep -qx 'as printed (tenths of BPM): ♩=103.6' || fail "tenths map: $out"
echo "$out" | grep -q '⚠' && fail "tenths warned: $out"
# The project's own setting does the same.
sed 's/"activeCue": 0,/"activeCue": 0, "meta": {"title": "", "composer": "", "printedTempo": "tenths"},/' \
  "$TMP/p.tallyframe" >"$TMP/tenths.tallyframe"
"$CLI" report "$TMP/tenths.tallyframe" --printed | grep -qx 'as printed (tenths of BPM): ♩=103.6' \
  || fail "project setting"

json="$("$CLI" report "$TMP/p.tallyframe" --printed --json)" || fail "--json"
echo "$json" | tr -d ' \n' | grep -q '"printed":{"framesOff":{"exact":3\.8[0-9]*,"rounded":4,"withinTolerance":false},"landing":"4frameslate","mustLand":true,"differs":true}' \
  || fail "printed json: $json"
echo "$json" | grep -qF '"warnings": [' || fail "warnings json"

# The example's whole-number tempos print as solved.
"$CLI" example "$TMP/ex.tallyframe" >/dev/null || fail "example"
out="$("$CLI" report "$TMP/ex.tallyframe" --printed)" || fail "example --printed"
[ "$(echo "$out" | grep -c ' same$')" = 4 ] || fail "example differs: $out"
"$CLI" report "$TMP/p.tallyframe" --tenths >/dev/null 2>&1; [ $? = 2 ] || fail "--tenths needs --printed"
echo ok
