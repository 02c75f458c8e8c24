#!/usr/bin/env bash
# Starts the real application under a virtual display and checks that a window
# named "Tallyframe" of at least 640 x 480 appears.
#
# The X server is started here rather than through xvfb-run: with -displayfd it
# picks a free display itself and tells us once it accepts clients, so parallel
# runs and slow machines cannot race for a display number. Its log is printed
# when anything goes wrong.
set -uo pipefail
APP="$1"
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "SKIP: Xvfb or xdotool missing"
  exit 77
fi

tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

start_display() {
  : >"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    if [ -s "$tmp/display" ] && grep -q '^[0-9]' "$tmp/display"; then
      display=":$(head -1 "$tmp/display")"
      return 0
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "Xvfb did not start; its log:"
  cat "$tmp/xvfb.log"
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}

display=""
for attempt in 1 2 3; do
  start_display && break
  echo "retrying the X server (attempt $attempt failed)"
done
if [ -z "$display" ]; then
  # No X server can run on this machine: nothing here says anything about the app.
  echo "SKIP: no virtual X server could be started"
  exit 77
fi
echo "display $display"

export DISPLAY="$display" QT_QPA_PLATFORM=xcb
HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
  "$APP" >"$tmp/app.log" 2>&1 &
app_pid=$!

# The window is named before it is mapped and given its size: wait for it to
# be shown, then for its size (a window still 1 x 1 was seen on a busy machine).
wid=""
for _ in $(seq 1 200); do
  wid=$(xdotool search --onlyvisible --name "^Tallyframe$" 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done

if [ -z "$wid" ]; then
  echo "no window named Tallyframe; the application printed:"
  cat "$tmp/app.log"
  echo "Xvfb log:"
  cat "$tmp/xvfb.log"
  exit 1
fi
WIDTH=0 HEIGHT=0
for _ in $(seq 1 100); do
  eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)"
  [ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ] && break
  sleep 0.1
done
echo "window $wid: ${WIDTH}x${HEIGHT}"
[ "$WIDTH" -ge 640 ] && [ "$HEIGHT" -ge 480 ]
