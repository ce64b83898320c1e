#!/usr/bin/env bash
# DaxRen as a package: the menu entry and AppStream metadata validate, an install holds every
# file, the .deb builds, and (as root, on a machine that may be changed) installs and starts.
#   check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
fail() { echo "FAIL: $*"; exit 1; }

desktop-file-validate packaging/org.daxren.DaxRen.desktop || fail "the menu entry does not validate"
appstreamcli validate --no-net "$build/packaging/org.daxren.DaxRen.metainfo.xml" || fail "the AppStream metadata does not validate"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/daxren usr/share/applications/org.daxren.DaxRen.desktop usr/share/metainfo/org.daxren.DaxRen.metainfo.xml \
  usr/share/icons/hicolor/16x16/apps/daxren.png usr/share/icons/hicolor/32x32/apps/daxren.png \
  usr/share/icons/hicolor/48x48/apps/daxren.png usr/share/doc/daxren/copyright usr/share/licenses/daxren/LICENSE; do
  [ -s "$stage/$f" ] || fail "the install lacks $f"
done
[ "$("$stage/usr/bin/daxren" --version)" = "DaxRen $(sed -n 's/^project(DaxRen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  fail "--version prints $("$stage/usr/bin/daxren" --version)"
"$stage/usr/bin/daxren" --help | grep -q -- '--version' || fail "--help prints no usage"
echo "ok: validators, install and command line"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/daxren_*_*.deb | head -n 1)
[ -f "$deb" ] || fail "no .deb in $build"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package names no Qt dependency: $(dpkg-deb -f "$deb" Depends)"
echo "ok: $(basename "$deb") depends on $(dpkg-deb -f "$deb" Depends)"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is built but not installed"
  exit 0
fi
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
[ -x /usr/bin/daxren ] || fail "no /usr/bin/daxren after dpkg -i"
export XDG_RUNTIME_DIR=$stage/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DISPLAY=:$((400 + RANDOM % 200))
source scripts/xdisplay.sh
daxren_start_display "$DISPLAY" none || true
xvfb=$daxren_xvfb_pid
QT_QPA_PLATFORM=xcb /usr/bin/daxren >/dev/null 2>&1 &
app=$!
shown=""
for _ in $(seq 100); do
  shown=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1 || true)
  [ -n "$shown" ] && break
  sleep 0.1
done
kill "$app" 2>/dev/null || true
kill "$xvfb" 2>/dev/null || true
wait 2>/dev/null || true
dpkg -r daxren >/dev/null || true
[ -n "$shown" ] || fail "the installed daxren showed no window"
echo "ok: the installed daxren showed its splash"
