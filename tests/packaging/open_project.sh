#!/usr/bin/env bash
# A double-click on a project: the build installed into a scratch prefix, its
# desktop entry and MIME package registered in a scratch XDG data folder, and
# "gio open" on a .tallyframe file under a virtual display must start the
# installed tallyframe through the entry's Exec line with that project, which
# the window then opens instead of the remembered one (it becomes the
# remembered last project).
#   open_project.sh BUILD_DIR
set -uo pipefail
BUILD="$1"
ID=com.quillhaven.tallyframe
for tool in Xvfb xdotool gio update-mime-database update-desktop-database; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool missing"
    exit 77
  fi
done
tmp=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$tmp/gio.log" ] && cat "$tmp/gio.log"
  exit 1
}

cmake --install "$BUILD" --prefix "$tmp/prefix" >/dev/null 2>&1 || fail "cmake --install"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_DATA_DIRS=/usr/share PATH="$tmp/prefix/bin:$PATH"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/mime/packages" "$XDG_CONFIG_HOME" "$tmp/docs"
cp "$tmp/prefix/share/applications/$ID.desktop" "$XDG_DATA_HOME/applications/"
cp "$tmp/prefix/share/mime/packages/$ID.xml" "$XDG_DATA_HOME/mime/packages/"
update-mime-database "$XDG_DATA_HOME/mime" >/dev/null 2>&1 || fail "update-mime-database"
update-desktop-database "$XDG_DATA_HOME/applications" || fail "update-desktop-database"
grep -q "application/x-tallyframe=$ID.desktop" "$XDG_DATA_HOME/applications/mimeinfo.cache" ||
  fail "the entry does not claim the project type"

project="$tmp/docs/Reel 1 chase.tallyframe"
tallyframe-cli example "$project" >/dev/null || fail "example project"
# Another project is the remembered one: the double-clicked file must win.
remembered="$tmp/docs/remembered.tallyframe"
tallyframe-cli example "$remembered" >/dev/null || fail "example project"
mkdir -p "$XDG_CONFIG_HOME/Quillhaven"
printf '[General]\ntf%%3AlastProjectPath=%s\n' "$remembered" >"$XDG_CONFIG_HOME/Quillhaven/Tallyframe.ini"
[ "$(gio info -a standard::content-type "$project" | sed -n 's/.*content-type: //p')" = application/x-tallyframe ] ||
  fail "the project is not application/x-tallyframe"

: >"$tmp/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  grep -q '^[0-9]' "$tmp/display" 2>/dev/null && break
  sleep 0.1
done
grep -q '^[0-9]' "$tmp/display" || {
  echo "SKIP: no virtual X server could be started"
  exit 77
}
export DISPLAY=":$(head -1 "$tmp/display")" QT_QPA_PLATFORM=xcb

gio open "$project" >"$tmp/gio.log" 2>&1 || fail "gio open"
wid=""
for _ in $(seq 1 300); do
  wid=$(xdotool search --name "^Tallyframe$" 2>/dev/null | head -1)
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no Tallyframe window after gio open"
app_pid=$(xdotool getwindowpid "$wid")
exe=$(readlink "/proc/$app_pid/exe")
[ "$exe" = "$tmp/prefix/bin/tallyframe" ] || fail "the window belongs to $exe"
tr '\0' '\n' <"/proc/$app_pid/cmdline" | grep -qxF "$project" || fail "tallyframe was not given the project"
# The window opened the project: it is now the remembered one.
ini="$XDG_CONFIG_HOME/Quillhaven/Tallyframe.ini"
for _ in $(seq 1 100); do
  grep -qxF "tf%3AlastProjectPath=$project" "$ini" 2>/dev/null && break
  sleep 0.1
done
grep -qxF "tf%3AlastProjectPath=$project" "$ini" 2>/dev/null ||
  fail "the project was not opened (settings: $(cat "$ini" 2>/dev/null))"
echo "OK: gio open started $exe on $project"
