#!/usr/bin/env bash
# The soak: DaxRen through a long session as a user who pages through a large collection, in a
# real window (Xvfb and openbox, the keys typed with xdotool): the first search, page loads by
# PgDn, PgUp, Home and End (now and then several keys typed during one load), viewer rounds opened
# from the wall with the arrows and Enter and stepped with the keys, and more searches. Each key
# is checked from outside, over the accessibility bus: the wall's page label, the viewer's title
# and whether it shows. A key is dead when DaxRen has been idle for a second with nothing acted
# on. Its memory comes from /proc. The display's key repeat is off, so each key typed is one
# key; DaxRen runs with Qt's accessibility bridge on, so its times include the bridge's share.
# Prints
#   soak: P page loads, V viewer steps, S searches in T min
#   soak: RSS start A MB, peak B MB, end C MB, growth G MB per 100 pages after the first 100
#   soak: keys sent K, acted K'
#   soak: slowest page L s
# with a goal line for each: growth <= 1 MB per 100 pages, K' = K, no key dead, slowest page
# <= 2 s. It exits non-zero when a key was dead or acted on otherwise than asked, or the session
# broke off; never on memory or time, which are for reading.
#
# Usage: bench/soak.sh [--short] [--thumbnail-cache] [--build DIR]
#   (default)          the long form: 9,999 JPEGs in 100 folders, one in twenty a 4000 x 3000
#                      photo; 1,050 page loads, 10 viewer rounds of 60 steps, 4 searches
#                      (about 11 minutes on 2 cores)
#   --short            1,400 JPEGs in 20 folders; 150 page loads, 2 rounds of 20 steps, 2
#                      searches (about a minute), run by the test suite
#   --thumbnail-cache  with the desktop's thumbnail cache on, as a user has it (the run's own,
#                      emptied first). Off by default, so that every page decodes its files and
#                      every run does the same work whatever ran before.
#   --build DIR        the build folder (default build/): it needs src/daxren,
#                      tools/make-samples and tools/daxren-scan, and builds nothing.
# The corpus is made once under DIR/bench-soak/ (hard links to a few hundred distinct pictures).
# Each run's details are left in DIR/bench-soak/<form>-run/: keys.csv (each group of keys, what
# it should bring up and what came), pages.csv (each page load's key, time and RSS), rss.csv
# (RSS every 0.25 s), DaxRen's output, and a screenshot for each key that went wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
args=("$@")
form=long
cache=0
while [ $# -gt 0 ]; do
  case $1 in
    --short) form=short ;;
    --thumbnail-cache) cache=1 ;;
    --build) build=$(cd "${2:?--build needs a folder}" && pwd); shift ;;
    *) echo "usage: bench/soak.sh [--short] [--thumbnail-cache] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
daxren=$build/src/daxren
make_samples=$build/tools/make-samples
daxren_scan=$build/tools/daxren-scan
for f in "$daxren" "$make_samples" "$daxren_scan"; do
  [ -x "$f" ] || { echo "build first (cmake --build build --target daxren make-samples daxren-scan): no $f" >&2; exit 2; }
done
for tool in Xvfb openbox xdotool import convert exiftool dbus-run-session dbus-send flock \
  /usr/libexec/at-spi-bus-launcher /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/deps.sh installs it)" >&2; exit 2; }
done
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null ||
  { echo "missing the AT-SPI bindings for Python (scripts/deps.sh installs them)" >&2; exit 2; }

# A private session bus, so that the accessibility bus and what is read over it are this run's
# own, whatever session the soak was started from.
if [ "${DAXREN_SOAK_BUS:-}" != "$form" ]; then
  export DAXREN_SOAK_BUS=$form
  exec dbus-run-session -- "$0" "${args[@]}"
fi

dir=$build/bench-soak
mkdir -p "$dir"
if [ $form = long ]; then
  pictures=9999 folders=100 samples=600 large=12
else
  pictures=1400 folders=20 samples=150 large=4
fi
corpus=$dir/$form
run=$dir/$form-run
work=$(mktemp -d /tmp/dxsoak.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The corpus, once: small pictures from make-samples (photo-like, some progressive, some with a
# camera's preview, one turned by its orientation tag), and photos of 4000 x 3000: a sample
# scene enlarged with grain, so that each costs what a photo costs to decode (about 3 MB),
# colour subsampled 2 x 2 as cameras store it, half of them with a camera's 160 x 120 preview.
make_corpus() {
  local src=$dir/$form-src i=0 f
  rm -rf "$src" "$corpus"
  mkdir -p "$src/large" "$src/previews"
  echo "making the $form corpus, $pictures JPEGs in $folders folders, in $corpus (once) ..." >&2
  QT_QPA_PLATFORM=offscreen "$make_samples" --pictures $samples --seed 41 "$src/samples" >/dev/null
  find "$src/samples" \( -name 'IMG_*.JPG' -o -name sideways.jpg \) | sort >"$src/small.txt"
  while read -r f && [ $i -lt $large ]; do
    convert "$f" -resize '4000x3000!' -attenuate 0.6 +noise Gaussian -sampling-factor 2x2 -quality 90 \
      "$src/large/P$i.JPG"
    if [ $((i % 2)) = 1 ]; then
      convert "$src/large/P$i.JPG" -resize '160x120!' -quality 85 -strip "$src/previews/P$i.JPG"
      exiftool -q -overwrite_original -Make=DaxRenSoak -Orientation#=1 \
        "-ThumbnailImage<=$src/previews/P$i.JPG" "$src/large/P$i.JPG"
    fi
    i=$((i + 1))
  done < <(awk 'NR % 7 == 3' "$src/small.txt")
  find "$src/large" -name 'P*.JPG' | sort >"$src/large.txt"
  /usr/bin/python3 "$root/bench/soak.py" corpus "$corpus" "$src/small.txt" "$src/large.txt" \
    --pictures $pictures --folders $folders --large-every 20
  echo "$pictures $folders 1" >"$corpus/.done"
}
(
  flock 9  # two soaks started at once make it once
  if [ "$(cat "$corpus/.done" 2>/dev/null)" != "$pictures $folders 1" ]; then make_corpus; fi
) 9>"$dir/.lock-$form"

# The list as DaxRen's search makes it, in its order: what each key should bring up.
drive_root="C:$(printf '%s' "$corpus" | tr / '\\')"
"$daxren_scan" --types jpg "$drive_root" >"$work/list.txt"
found=$(tail -n 1 "$work/list.txt" | cut -d' ' -f1)
[ "$found" = $pictures ] || { echo "the corpus holds $found pictures, not $pictures: remove $corpus" >&2; exit 1; }

rm -rf "$run"
mkdir -p "$run"
export XDG_CACHE_HOME=$dir/cache-$form
rm -rf "$XDG_CACHE_HOME"
if [ $cache = 1 ]; then unset DAXREN_NO_THUMBNAIL_CACHE; else export DAXREN_NO_THUMBNAIL_CACHE=1; fi

source "$root/scripts/xdisplay.sh"
daxren_open_display || { echo "soak: FAILED: no X display with a window manager could be started"; exit 1; }
export DISPLAY=$daxren_display
pids+=("$daxren_xvfb_pid" "$daxren_wm_pid")
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# The accessibility bus, up before DaxRen starts so that DaxRen joins it.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
# Asked without starting it: the session bus would start a second one on demand.
a11y_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q 'boolean true'
}
daxren_poll a11y_bus || { echo "soak: FAILED: the accessibility bus never came up"; exit 1; }
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)
"$daxren" "$corpus" >"$run/daxren.log" 2>&1 &
daxren_pid=$!
pids+=("$daxren_pid")
rc=0
/usr/bin/python3 "$root/bench/soak.py" drive --pid "$daxren_pid" --list "$work/list.txt" --root "$drive_root" \
  --form $form --out "$run" || rc=$?
echo "note: the $form form on $(nproc) cores, thumbnail cache $([ $cache = 1 ] && echo on || echo off), load average at the start $load_start, at the end $(load); details in $run"
exit $rc
