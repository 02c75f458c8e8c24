#!/usr/bin/env bash
# Times media_peaks on a 30-minute 48 kHz stereo AAC file against the ffmpeg
# program decoding the same file to nothing, and prints the ratio.
#   bench/peaks_vs_ffmpeg.sh [path/to/tallyframe-cli] [runs]
# Goal: ratio at most 1.15 (decoding is the limit; folding into peaks costs nothing).
set -euo pipefail
cd "$(dirname "$0")/.."
CLI="${1:-build-dev/bin/tallyframe-cli}"
RUNS="${2:-3}"
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed" >&2; exit 77; }
[ -x "$CLI" ] || { echo "build tallyframe-cli first (scripts/dev-build tallyframe-cli)" >&2; exit 1; }

T="$(mktemp -d)"
trap 'rm -rf "$T"' EXIT
FILE="$T/reel.m4a"
echo "making a 30-minute 48 kHz stereo AAC file..."
ffmpeg -v error -nostdin -f lavfi -i "anoisesrc=c=pink:r=48000:a=0.2:d=1800" \
  -f lavfi -i "sine=f=220:r=48000:d=1800" -filter_complex "[0][1]amerge=inputs=2" \
  -c:a aac -b:a 192k "$FILE"

now() { date +%s.%N; }
# Best of RUNS wall-clock seconds of a command (after one warm-up run).
best() {
  "$@" >/dev/null
  local best="" t0 t1 d
  for _ in $(seq "$RUNS"); do
    t0=$(now); "$@" >/dev/null; t1=$(now)
    d=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$d < $best" | bc -l)" = 1 ]; then best=$d; fi
  done
  echo "$best"
}

ours=$(best "$CLI" host media_peaks "{\"path\":\"$FILE\",\"buckets\":2000}")
theirs=$(best ffmpeg -v quiet -nostdin -i "$FILE" -f null -)
printf 'media_peaks: %.3f s\nffmpeg -f null: %.3f s\nratio: %.3f (goal <= 1.15)\n' \
  "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
