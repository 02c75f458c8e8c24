#!/usr/bin/env bash
# tallyframe-cli writein: the example's accelerando against a score that only
# says ♩=88 at bar 1.
source "$(dirname "$0")/common.bash"

"$CLI" example "$TMP/p.tallyframe" >/dev/null || fail "example"
[ "$("$CLI" writein "$TMP/p.tallyframe" --json)" = "[]" ] || fail "no score read: empty list"
sed 's/"lastSynced": null/"lastSynced": {"timeSignatures": [{"startBar": 1, "numerator": 4, "denominator": 4}], "tempoEvents": [{"startBar": 1, "tempo": 88, "ramp": false}], "beatUnit": 4}/' \
  "$TMP/p.tallyframe" >"$TMP/s.tallyframe"
out="$("$CLI" writein "$TMP/s.tallyframe")" || fail "writein"
expected=$'bars 1–17: accel. ♩=88→159 (start ♩=88 at bar 1, mark accel.)\nbar 17: set ♩=159'
[ "$out" = "$expected" ] || fail "writein gave: $out"
json="$("$CLI" writein "$TMP/s.tallyframe" --json)" || fail "json"
for k in '"key": "tempo@1"' '"copyText": "accel. ♩=88→159"' '"kind": "ramp"' '"endBar": 17' \
         '"key": "tempo@17"' '"copyText": "♩ = 159"'; do
  echo "$json" | grep -qF "$k" || fail "writein json lacks $k: $json"
done
echo ok
