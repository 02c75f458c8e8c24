#!/usr/bin/env bash
# Starts the real application under a virtual display and checks that a window
# named "Tallyframe" of at least 640 x 480 appears.
set -uo pipefail
APP="$1"
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
  echo "SKIP: xvfb-run or xdotool missing"; exit 77
fi
xvfb-run -a -s '-screen 0 1400x900x24' bash -c '
  "$0" & pid=$!
  for i in $(seq 1 100); do
    wid=$(xdotool search --name "^Tallyframe$" 2>/dev/null | head -1)
    [ -n "$wid" ] && break
    sleep 0.1
  done
  status=1
  if [ -n "$wid" ]; then
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    echo "window $wid: ${WIDTH}x${HEIGHT}"
    if [ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ]; then status=0; fi
  else
    echo "no window named Tallyframe"
  fi
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  exit $status
' "$APP"
