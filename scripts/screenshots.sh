#!/usr/bin/env bash
# Remakes the user guide's screenshots in docs/screenshots/. Builds nothing: it runs the
# screenshot tour (build/tools/daxren-tour) on a virtual X display with openbox, as run.sh
# does without a display, and copies each step's picture under a stable name, at half size.
#
#   scripts/screenshots.sh
#
# Environment: DAXREN_DISPLAY picks the display number (default: a free one, see xdisplay.sh);
# DAXREN_SHOT_SCALE the resize given to ImageMagick (default 50%; 100% keeps full size).
# A picture still over 200,000 bytes at that size is stored with 256 colours.
set -euo pipefail
cd "$(dirname "$0")/.."

tour=build/tools/daxren-tour
if [ ! -x "$tour" ]; then
  echo "screenshots.sh: $tour is missing; build first: ./test.sh or ./run.sh" >&2
  exit 1
fi
for tool in Xvfb openbox xdpyinfo xprop convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "screenshots.sh: $tool is missing; ./run.sh or ./test.sh installs it" >&2
    exit 1
  fi
done

# The tour's step names (its files are NN-<step>.png) and the names the guide uses.
shots=(
  splash:splash
  wall-empty:wall-empty
  wall-small:wall-small
  search-dialog:search
  search-running:search-running
  progress:progress
  wall-page-1:wall
  wall-page-2:wall-page-2
  viewer-small:viewer
  rename:rename
  copy:copy
  delete:delete
  viewer-tall:viewer-tall
  viewer-wide:viewer-wide
  viewer-wide-dragged:viewer-dragged
  wall-lower-right:wall-lower-right
)
scale=${DAXREN_SHOT_SCALE:-50%}
dest=docs/screenshots

work=$(mktemp -d)
mkdir -m 0700 "$work/runtime"
xvfb=
wm=
cleanup() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/xdisplay.sh
if ! daxren_open_display; then
  echo "screenshots.sh: no display for the tour; docs/screenshots/ is unchanged" >&2
  exit 1
fi
display=$daxren_display
xvfb=$daxren_xvfb_pid
wm=$daxren_wm_pid

if ! DISPLAY=$display XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache" QT_QPA_PLATFORM=xcb "$tour" --out "$work/tour" >/dev/null; then
  echo "screenshots.sh: the tour failed; docs/screenshots/ is unchanged" >&2
  exit 1
fi

# Check every step first, so that a failed tour leaves the old screenshots alone.
missing=0
for pair in "${shots[@]}"; do
  step=${pair%%:*}
  files=("$work"/tour/[0-9][0-9]-"$step".png)
  if [ ! -f "${files[0]}" ]; then
    echo "screenshots.sh: the tour made no $step screenshot" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

mkdir -p "$dest"
for pair in "${shots[@]}"; do
  step=${pair%%:*}
  name=${pair#*:}
  files=("$work"/tour/[0-9][0-9]-"$step".png)
  convert "${files[0]}" -resize "$scale" -strip -define png:compression-level=9 "$dest/$name.png"
  if [ "$(stat -c %s "$dest/$name.png")" -gt 200000 ]; then
    convert "${files[0]}" -resize "$scale" -strip -colors 256 -define png:compression-level=9 "$dest/$name.png"
  fi
  printf '%-40s %7s bytes\n' "$dest/$name.png" "$(stat -c %s "$dest/$name.png")"
done
