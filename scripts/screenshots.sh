#!/usr/bin/env bash
# Remakes the user guide's screenshots in docs/screenshots/. Builds nothing: it runs the
# screenshot tour (build/tools/daxren-tour) on a virtual X display with openbox, as run.sh
# does without a display, and copies each step's picture under a stable name, at half size.
# Then it runs the tour again on a 3840 x 2160 display of a desktop set to twice the size and
# keeps one step: the top-left corner of the first page, at full size, as the screen shows it.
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
for tool in Xvfb openbox xdpyinfo xprop convert identify; do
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
# At scale 2: the tour's step, the guide's name, and the part kept: 1280 x 720 device pixels
# from the main window's outer corner, which the design puts at 15 % of the screen.
hidpi_step=wall-page-1
hidpi_name=wall-scale-2
hidpi_crop=1280x720+$((3840 * 15 / 100))+$((2160 * 15 / 100))

work=$(mktemp -d)
mkdir -m 0700 "$work/runtime"
xvfb=
wm=
close_display() {
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  wait $wm $xvfb 2>/dev/null || true
  wm= xvfb=
}
cleanup() {
  close_display
  rm -rf "$work"
}
trap cleanup EXIT

source scripts/xdisplay.sh
# run_tour OUT SCALE: the tour on a display of its own, 1920 x 1080 times SCALE, on a desktop set to
# SCALE times the size (the thumbnail cache its own, so that every run decodes alike).
run_tour() {
  local out=$1 s=$2
  if ! DAXREN_SCREEN_SIZE=$((1920 * s))x$((1080 * s)) daxren_open_display; then
    echo "screenshots.sh: no display for the tour; docs/screenshots/ is unchanged" >&2
    return 1
  fi
  xvfb=$daxren_xvfb_pid
  wm=$daxren_wm_pid
  if [ "$s" != 1 ] && ! daxren_screen_scale "$daxren_display" "$s"; then
    echo "screenshots.sh: could not set the desktop's scale; docs/screenshots/ is unchanged" >&2
    return 1
  fi
  if ! env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_ENABLE_HIGHDPI_SCALING -u QT_FONT_DPI \
    DISPLAY="$daxren_display" XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$out.cache" QT_QPA_PLATFORM=xcb \
    "$tour" --out "$out" >/dev/null; then
    echo "screenshots.sh: the tour at scale $s failed; docs/screenshots/ is unchanged" >&2
    return 1
  fi
  close_display
}
run_tour "$work/tour" 1 || exit 1
run_tour "$work/tour-2" 2 || exit 1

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
hidpi=("$work"/tour-2/[0-9][0-9]-"$hidpi_step".png)
if [ ! -f "${hidpi[0]}" ]; then
  echo "screenshots.sh: the tour at scale 2 made no $hidpi_step screenshot" >&2
  missing=1
elif [ "$(identify -format '%wx%h' "${hidpi[0]}")" != 3840x2160 ]; then
  echo "screenshots.sh: the tour at scale 2 shot $(identify -format '%wx%h' "${hidpi[0]}"), not 3840x2160" >&2
  missing=1
fi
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
convert "${hidpi[0]}" -crop "$hidpi_crop" +repage -strip -define png:compression-level=9 "$dest/$hidpi_name.png"
if [ "$(stat -c %s "$dest/$hidpi_name.png")" -gt 200000 ]; then
  convert "${hidpi[0]}" -crop "$hidpi_crop" +repage -strip -colors 256 -define png:compression-level=9 "$dest/$hidpi_name.png"
fi
printf '%-40s %7s bytes\n' "$dest/$hidpi_name.png" "$(stat -c %s "$dest/$hidpi_name.png")"
