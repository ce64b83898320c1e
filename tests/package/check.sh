#!/usr/bin/env bash
# DaxRen as a package: the menu entry and AppStream metadata validate, an install holds every
# file, the .deb builds and lintian finds nothing in it that is not overridden with a reason,
# and (as root, on a machine that may be changed) it installs and starts.
#   check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
fail() { echo "FAIL: $*"; exit 1; }

desktop-file-validate packaging/org.daxren.DaxRen.desktop || fail "the menu entry does not validate"
# File managers offer "Open with DaxRen" on folders from these two lines.
grep -qx 'Exec=daxren %f' packaging/org.daxren.DaxRen.desktop || fail "the menu entry's Exec takes no folder"
grep -qx 'MimeType=inode/directory;' packaging/org.daxren.DaxRen.desktop || fail "the menu entry declares no folders"
appstreamcli validate --no-net "$build/packaging/org.daxren.DaxRen.metainfo.xml" || fail "the AppStream metadata does not validate"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
for f in usr/bin/daxren usr/share/applications/org.daxren.DaxRen.desktop usr/share/metainfo/org.daxren.DaxRen.metainfo.xml \
  usr/share/icons/hicolor/16x16/apps/daxren.png usr/share/icons/hicolor/32x32/apps/daxren.png \
  usr/share/icons/hicolor/48x48/apps/daxren.png usr/share/man/man1/daxren.1.gz usr/share/doc/daxren/copyright \
  usr/share/doc/daxren/changelog.Debian.gz usr/share/doc/daxren/README.md usr/share/doc/daxren/USER_GUIDE.md \
  usr/share/lintian/overrides/daxren; do
  [ -s "$stage/$f" ] || fail "the install lacks $f"
done
# Every picture the installed guide and README show is beside them.
doc=$stage/usr/share/doc/daxren
for link in $(grep -oh '](screenshots/[^)]*)' "$doc/USER_GUIDE.md" "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -s "$doc/$link" ] || fail "the installed guide shows $link, which is not installed"
done
# The manual page reads without warnings, and names the folder argument.
man_text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$stage/usr/share/man/man1/daxren.1.gz" 2>"$stage/man.err") ||
  fail "man cannot show the manual page"
[ ! -s "$stage/man.err" ] || fail "the manual page has warnings: $(cat "$stage/man.err")"
grep -q 'ARGUMENTS' <<<"$man_text" || fail "the manual page does not describe the folder argument"
version=$(sed -n 's/^project(DaxRen VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "DaxRen $version" <<<"$man_text" || fail "the manual page is not of version $version"
[ "$("$stage/usr/bin/daxren" --version)" = "DaxRen $version" ] ||
  fail "--version prints $("$stage/usr/bin/daxren" --version)"
"$stage/usr/bin/daxren" --help | grep -q -- '--version' || fail "--help prints no usage"
"$stage/usr/bin/daxren" --help | grep -q '^Usage: daxren .*\[FOLDER\]' || fail "--help does not name the folder argument"
echo "ok: validators, install and command line"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
deb=$(ls "$build"/daxren_*_*.deb | head -n 1)
[ -f "$deb" ] || fail "no .deb in $build"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package names no Qt dependency: $(dpkg-deb -f "$deb" Depends)"
echo "ok: $(basename "$deb") depends on $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Recommends | grep -q 'fonts-noto-cjk' || fail "the package recommends no fonts for other scripts"
# The changelog's first entry is this package's version.
[ "$(zcat "$build/packaging/changelog.Debian.gz" | sed -n '1s/^daxren (\([^)]*\)).*/\1/p')" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "packaging/changelog's first entry is not version $(dpkg-deb -f "$deb" Version)"

# lintian as Debian runs it: no error, and no warning that packaging/lintian-overrides does not
# keep with its reason. Each override there has a comment line above it.
command -v lintian >/dev/null || fail "lintian is missing: scripts/deps.sh installs it"
awk '/^[^#[:space:]]/ && prev !~ /^#/ { bad = 1; print "override without a reason: " $0 } { prev = $0 } END { exit bad }' \
  packaging/lintian-overrides || fail "an override in packaging/lintian-overrides has no reason above it"
lintian --fail-on error,warning --info "$deb" || fail "lintian reports what is above"
echo "ok: lintian finds no error and no warning that is not overridden"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the package is built but not installed"
  exit 0
fi
dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
[ -x /usr/bin/daxren ] || fail "no /usr/bin/daxren after dpkg -i"
export XDG_RUNTIME_DIR=$stage/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
export XDG_CACHE_HOME=$stage/cache
source scripts/xdisplay.sh
daxren_open_display none || fail "no X display for the installed program"
export DISPLAY=$daxren_display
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
