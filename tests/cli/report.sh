#!/usr/bin/env bash
# tallyframe-cli report --json: the landing report as one JSON document.
source "$(dirname "$0")/common.bash"

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
json="$("$CLI" report "$TMP/p.tallyframe" --json)" || fail "report --json"
has() { echo "$json" | grep -qF -- "$1" || fail "missing $1 in report JSON"; }
has '"name": "Reel 1 / Chase",'
has '"rate": "24",'
has '"startTC": "01:00:00:00",'
has '"tempo": "accel. ♩=88→159 (bars 1–17), ♩=159 (bar 17+)",'
has '"maxBar": 21'
has '"tc": "01:00:25:18",'
has '"landing": "4 frames late"'
[ "$(echo "$json" | grep -c '"landing": "spot-on"')" = 3 ] || fail "three spot-on landings"
# glass: its target's frames off is outside the tolerance.
echo "$json" | tr -d ' \n' | grep -q '"label":"glass".*"target":{"bar":13,"beat":1,"beatIndex":48,"timeSec":[0-9.]*,"framesOff":{"exact":3\.[0-9]*,"rounded":4,"withinTolerance":false}}' \
  || fail "glass target"

# --cue chooses a cue by its number in the project.
"$CLI" report "$TMP/p.tallyframe" --cue 1 --json | grep -q '"index": 1,' || fail "--cue 1"
err="$("$CLI" report "$TMP/p.tallyframe" --cue 2 2>&1)" && fail "--cue 2 accepted"
[ "$err" = "tallyframe-cli: No cue 2: the project has 1 cue" ] || fail "--cue 2 said: $err"

printf '{' >"$TMP/bad.tallyframe"
err="$("$CLI" report "$TMP/bad.tallyframe" 2>&1)"; rc=$?
[ $rc = 1 ] && [ "$err" = "tallyframe-cli: File is not valid JSON" ] || fail "bad JSON: $rc $err"
printf '{"app":"Other","schema":3}' >"$TMP/other.tallyframe"
err="$("$CLI" report "$TMP/other.tallyframe" 2>&1)"
[ "$err" = "tallyframe-cli: Not a Tallyframe project file" ] || fail "other app: $err"
"$CLI" report 2>/dev/null; [ $? = 2 ] || fail "missing PROJECT is a usage error"
echo ok
