#!/usr/bin/env bash
# tallyframe-cli host: any host command, its JSON answer on stdout, binary
# answers to --out, failures on stderr with exit status 1.
source "$(dirname "$0")/common.bash"
export XDG_DATA_HOME="$TMP/share"

out=$("$CLI" host write_file_bytes "{\"path\":\"$TMP/a.txt\",\"contentsB64\":\"aMOpbGxvCg==\"}") || fail "write"
[ "$out" = "null" ] || fail "write answered $out"
out=$("$CLI" host read_file_text "{\"path\":\"$TMP/a.txt\"}") || fail "read"
[ "$out" = '"héllo\n"' ] || fail "read answered $out"
out=$("$CLI" host read_file_bytes "{\"path\":\"$TMP/a.txt\"}") || fail "bytes"
[ "$out" = "[104,195,169,108,108,111,10]" ] || fail "bytes answered $out"

# The error log lives in the XDG data home.
out=$("$CLI" host read_error_log) || fail "empty log"
[ "$out" = '""' ] || fail "empty log answered $out"
"$CLI" host log_error '{"line":"boom"}' >/dev/null || fail "log_error"
grep -qE '^\[[0-9]+\] boom$' "$TMP/share/com.quillhaven.tallyframe/errors.log" || fail "log entry"

# Failures: one line on stderr, exit status 1, nothing on stdout.
check_failure() {
  local expected="$1"; shift
  local err status
  err=$("$CLI" "$@" 2>&1 >"$TMP/stdout"); status=$?
  [ $status -eq 1 ] || fail "$* exited $status"
  [ ! -s "$TMP/stdout" ] || fail "$* printed to stdout"
  [ "$err" = "$expected" ] || fail "$* said: $err"
}
check_failure "tallyframe-cli: command nope not found" host nope
check_failure "tallyframe-cli: invalid args \`buckets\` for command \`media_peaks\`: missing required key buckets" \
  host media_peaks "{\"path\":\"$TMP/a.txt\"}"
check_failure "tallyframe-cli: stream did not contain valid UTF-8" \
  host read_file_text "{\"path\":\"$CLI\"}"
"$CLI" host read_file_text '{"path":' 2>"$TMP/err" && fail "bad JSON accepted"
grep -q "not valid JSON" "$TMP/err" || fail "bad JSON message"

if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -nostdin -f lavfi -i sine=r=8000:d=2 "$TMP/tone.wav" || fail "ffmpeg"
  "$CLI" host media_pcm "{\"path\":\"$TMP/tone.wav\"}" --out "$TMP/tone.pcm" || fail "media_pcm"
  [ "$(head -c 4 "$TMP/tone.pcm")" = "TFPC" ] || fail "no TFPC block"
  [ "$(stat -c %s "$TMP/tone.pcm")" -eq $((16 + 16000 * 2)) ] || fail "block size"
  check_failure "tallyframe-cli: the answer of media_pcm is binary: give --out FILE" \
    host media_pcm "{\"path\":\"$TMP/tone.wav\"}"
  out=$("$CLI" host media_peaks "{\"path\":\"$TMP/tone.wav\",\"buckets\":2000}") || fail "peaks"
  case "$out" in '{"peaks":['*'],"duration":2.0}') ;; *) fail "peaks answered $out" ;; esac
else
  echo "ffmpeg is not installed: media commands not checked"
fi
echo "ok"
