#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds its packages, then checks
# them with the real validators: desktop-file-validate, appstreamcli, xmllint
# and update-mime-database (with GIO naming a project by name and by content),
# dpkg-deb on the Debian package, and the package unpacked into a scratch root
# (dpkg -x) running its tallyframe-cli.
#   install_layout.sh BUILD_DIR VERSION
set -uo pipefail
BUILD="$1"
VERSION="$2"
ID=com.quillhaven.tallyframe
for tool in desktop-file-validate appstreamcli xmllint update-mime-database dpkg-deb dpkg-shlibdeps cpack gio; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool missing (scripts/install-deps installs it)"
    exit 77
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# ---- the installed layout
cmake --install "$BUILD" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1 || {
  cat "$tmp/install.log"
  fail "cmake --install"
}
P="$tmp/prefix"
for f in bin/tallyframe bin/tallyframe-cli \
  share/applications/$ID.desktop share/metainfo/$ID.metainfo.xml share/mime/packages/$ID.xml \
  share/icons/hicolor/scalable/apps/$ID.svg; do
  [ -f "$P/$f" ] || fail "not installed: $f"
done
for size in 16 32 48 64 128 256; do
  f="$P/share/icons/hicolor/${size}x${size}/apps/$ID.png"
  [ -f "$f" ] || fail "not installed: $f"
  file "$f" | grep -q "PNG image data, $size x $size" || fail "$f is not a $size px PNG"
done
[ "$("$P/bin/tallyframe-cli" --version)" = "tallyframe-cli $VERSION" ] || fail "installed tallyframe-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$P/bin/tallyframe" --version)" = "Tallyframe $VERSION" ] ||
  fail "installed tallyframe --version"

out=$(desktop-file-validate "$P/share/applications/$ID.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
grep -qx 'Exec=tallyframe %f' "$P/share/applications/$ID.desktop" || fail "Exec line"
appstreamcli validate --no-net "$P/share/metainfo/$ID.metainfo.xml" >"$tmp/as.log" 2>&1 || {
  cat "$tmp/as.log"
  fail "appstreamcli validate"
}
grep -q "<release version=\"$VERSION\"" "$P/share/metainfo/$ID.metainfo.xml" || fail "metainfo release version"
xmllint --noout "$P/share/mime/packages/$ID.xml" || fail "xmllint on the MIME package"
xmllint --noout "$P/share/metainfo/$ID.metainfo.xml" || fail "xmllint on the metainfo"

# The MIME package compiled as the system would, then asked through GIO: by
# the name, and by the first bytes of a project that has no extension.
mkdir -p "$tmp/mime/packages"
cp "$P/share/mime/packages/$ID.xml" "$tmp/mime/packages/"
cp /usr/share/mime/packages/freedesktop.org.xml "$tmp/mime/packages/"
update-mime-database "$tmp/mime" >/dev/null 2>&1 || fail "update-mime-database"
grep -q '^50:application/x-tallyframe:\*\.tallyframe$' "$tmp/mime/globs2" || fail "glob not registered"
"$P/bin/tallyframe-cli" example "$tmp/chase.tallyframe" >/dev/null || fail "example project"
cp "$tmp/chase.tallyframe" "$tmp/chase-without-extension"
printf '{"schema": 3, "app": "Other"}' >"$tmp/other-without-extension"
type_of() { XDG_DATA_HOME="$tmp/none" XDG_DATA_DIRS="$tmp" gio info -a standard::content-type "$1" | sed -n 's/.*standard::content-type: //p'; }
[ "$(type_of "$tmp/chase.tallyframe")" = application/x-tallyframe ] || fail "by name: $(type_of "$tmp/chase.tallyframe")"
[ "$(type_of "$tmp/chase-without-extension")" = application/x-tallyframe ] ||
  fail "by content: $(type_of "$tmp/chase-without-extension")"
[ "$(type_of "$tmp/other-without-extension")" != application/x-tallyframe ] || fail "other JSON taken for a project"

# ---- the packages
(cd "$BUILD" && cpack -G "DEB;TGZ" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || {
  cat "$tmp/cpack.log"
  fail "cpack"
}
deb="$tmp/pkg/tallyframe_${VERSION}_amd64.deb"
tgz="$tmp/pkg/tallyframe-${VERSION}-linux-x86_64.tar.gz"
[ -f "$deb" ] || fail "no $deb: $(ls "$tmp/pkg")"
[ -f "$tgz" ] || fail "no $tgz"
info=$(dpkg-deb --info "$deb") || fail "dpkg-deb --info"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = tallyframe ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libqt6network6 libsodium23 libavcodec59 libpugixml1v5 libzip4 nodejs; do
  echo "$depends" | tr ',|' '\n\n' | awk '{print $1}' | grep -qxF "$lib" || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}') || fail "dpkg-deb --contents"
for f in ./usr/bin/tallyframe ./usr/bin/tallyframe-cli ./usr/share/applications/$ID.desktop \
  ./usr/share/metainfo/$ID.metainfo.xml ./usr/share/mime/packages/$ID.xml \
  ./usr/share/icons/hicolor/scalable/apps/$ID.svg ./usr/share/icons/hicolor/48x48/apps/$ID.png; do
  grep -qx "$f" <<<"$contents" || fail "the package lacks $f"
done
strays=$(echo "$contents" | grep -v -e '/$' -e '^\./usr/bin/' -e '^\./usr/share/')
[ -z "$strays" ] || fail "files outside /usr/bin and /usr/share: $strays"
grep -Eq '\.(a|h)$' <<<"$contents" && fail "static libraries or headers in the package"

mkdir "$tmp/root"
dpkg -x "$deb" "$tmp/root" || fail "dpkg -x"
[ "$("$tmp/root/usr/bin/tallyframe-cli" --version)" = "tallyframe-cli $VERSION" ] ||
  fail "tallyframe-cli from the unpacked package"
"$tmp/root/usr/bin/tallyframe-cli" report "$tmp/chase.tallyframe" | grep -q "Reel 1 / Chase" ||
  fail "tallyframe-cli from the unpacked package cannot read a project"

# The unpacked package engraves: its own helper and locked engraver, run by
# Node.js as the program runs it, load the quartet and draw its first bars.
E="$tmp/root/usr/share/tallyframe/engraver"
[ -f "$E/helper.mjs" ] && [ -f "$E/node_modules/verovio/package.json" ] || fail "the package lacks the engraver"
QUARTET=tests/data/corpus/musicxml/openscore_maier_string_quartet_A.musicxml
[ -f "$QUARTET" ] || QUARTET="$(dirname "$0")/../data/corpus/musicxml/openscore_maier_string_quartet_A.musicxml"
answers=$(python3 - "$QUARTET" <<'PY' | (cd "$E" && timeout 120 node helper.mjs)
import json, sys
xml = open(sys.argv[1], encoding="utf-8").read()
print(json.dumps({"id": 1, "op": "load", "xml": xml, "options": {"layout": "system"}}))
print(json.dumps({"id": 2, "op": "render", "from": 1, "to": 4}))
PY
) || fail "the packaged engraver did not run"
echo "$answers" | python3 -c '
import json, sys
load, render = (json.loads(l) for l in sys.stdin.read().splitlines()[:2])
assert load["ok"] and load["measures"] > 4 and len(load["parts"]) == 4, load
assert render["ok"] and render["svg"].startswith("<svg") and len(render["measures"]) >= 4, render.get("error")
' || fail "the packaged engraver did not engrave the quartet"

# The list of installed files names every file of the package, itself included.
list="$tmp/root/usr/share/tallyframe/installed-files"
[ -f "$list" ] || fail "no list of installed files"
(cd "$tmp/root/usr" && find . -type f -printf '%P\n' | sort) >"$tmp/files.found"
sort "$list" | diff - "$tmp/files.found" >/dev/null || fail "the list of installed files does not match the package"

# The tarball is the prefix itself, the form the updater installs.
tar -tzf "$tgz" >"$tmp/tgz.list" || fail "tar -tzf"
grep -qxE '(\./)?bin/tallyframe-cli' "$tmp/tgz.list" || fail "tarball lacks bin/tallyframe-cli"
grep -qxE "(\./)?share/applications/$ID.desktop" "$tmp/tgz.list" || fail "tarball lacks the desktop file"
grep -qxE "(\./)?share/tallyframe/installed-files" "$tmp/tgz.list" || fail "tarball lacks its list of files"
echo "OK: layout, validators, $(basename "$deb") (Depends: $depends)"
