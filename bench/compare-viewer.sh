#!/usr/bin/env bash
# Times the viewer opening one camera-sized JPEG (6000 x 4000) at full size against djpeg decoding
# the same file at full size, alternating the tools run by run, and prints the medians and
# DaxRen's peak memory. Then the same photo with Adobe RGB's profile embedded, as a camera in that
# mode writes it: what drawing it in its colours costs against the untagged line.
# Usage: bench/compare-viewer.sh [RUNS]   (after a build; the picture is cached under build/)
# BENCH_VIEWER=path overrides the bench_viewer program (default build/bench/bench_viewer).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
runs=${1:-7}
dir=build/bench-viewer
pics=$dir/pics
big=$pics/BIG.JPG
bench=${BENCH_VIEWER:-build/bench/bench_viewer}
[ -x "$bench" ] || { echo "build first (./test.sh or cmake --build build --target bench_viewer): no $bench"; exit 1; }
for tool in convert djpeg exiftool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/deps.sh installs it"; exit 1; }
done

# A plasma fractal: seeded, so every machine times the same bytes, and as busy as a photograph,
# so the entropy decoding costs what it costs on a real one. Colour is subsampled 2 x 2 as cameras
# store it (ImageMagick would keep full colour at quality 90).
if [ ! -f "$dir/.done-420" ]; then
  rm -rf "$pics"
  mkdir -p "$pics"
  echo "making one picture of 6000 x 4000 in $pics (once) ..."
  convert -seed 1 -size 6000x4000 plasma: -sampling-factor 2x2 -quality 90 "$big"
  touch "$dir/.done-420"
fi
# The picture a step with ">" goes to: another photo of the same size.
if [ ! -f "$pics/NEXT.JPG" ]; then
  convert -seed 2 -size 6000x4000 plasma: -sampling-factor 2x2 -quality 90 "$pics/NEXT.JPG"
fi

# The same two photos with Adobe RGB's profile embedded (Debian's colord-data ships it).
adobe=$dir/adobe
profile=/usr/share/color/icc/colord/AdobeRGB1998.icc
[ -f "$profile" ] || { echo "$profile is missing: scripts/deps.sh installs colord-data"; exit 1; }
if [ ! -f "$dir/.done-adobe" ]; then
  rm -rf "$adobe"
  mkdir -p "$adobe"
  cp "$big" "$pics/NEXT.JPG" "$adobe/"
  exiftool -q -overwrite_original "-ICC_Profile<=$profile" "$adobe"
  touch "$dir/.done-adobe"
fi

log=$dir/bench_viewer.log
t_daxren=(); t_process=(); rss=(); t_djpeg=(); t_step=()
# The viewer's load as DaxRen times it (start-up, the wall and the viewer window left out), the
# whole process, and the process's peak resident memory. A picture the viewer did not get whole
# stops the comparison.
run_daxren() {
  local s
  s=$(now)
  "$bench" "$PWD/$pics" >/dev/null 2>"$log" || { cat "$log"; echo "bench_viewer failed"; exit 1; }
  t_process+=("$(since "$s")")
  t_daxren+=("$(awk '/^viewer load/ {print $3}' "$log")")
  t_step+=("$(awk '/^viewer step/ {print $3}' "$log")")
  rss+=("$(awk '/^peak RSS/ {print $3}' "$log")")
}
run_djpeg() { djpeg -outfile /dev/null "$big"; }
t_adobe=(); t_adobe_djpeg=()
run_adobe() {
  "$bench" "$PWD/$adobe" >/dev/null 2>"$log" || { cat "$log"; echo "bench_viewer failed on $adobe"; exit 1; }
  t_adobe+=("$(awk '/^viewer load/ {print $3}' "$log")")
}
run_adobe_djpeg() { djpeg -outfile /dev/null "$adobe/BIG.JPG"; }

# One untimed round checks both tools' results and brings the file into the page cache for both.
run_daxren
run_djpeg || { echo "djpeg could not decode $big"; exit 1; }
run_adobe
run_adobe_djpeg
t_daxren=(); t_process=(); rss=(); t_step=(); t_adobe=()

for _ in $(seq "$runs"); do
  run_daxren
  timed t_djpeg run_djpeg
  run_adobe
  timed t_adobe_djpeg run_adobe_djpeg
done

m_daxren=$(printf '%s\n' "${t_daxren[@]}" | median)
m_process=$(printf '%s\n' "${t_process[@]}" | median)
m_djpeg=$(printf '%s\n' "${t_djpeg[@]}" | median)
m_step=$(printf '%s\n' "${t_step[@]}" | median)
peak_mb=$(printf '%s\n' "${rss[@]}" | sort -n | tail -n 1 | awk '{printf "%.0f", $1 / 1024}')
echo "picture: one JPEG of 6000 x 4000, $(stat -c %s "$big" | awk '{printf "%.1f", $1 / 1048576}') MB; $runs runs each"
echo "daxren whole process (start-up included): $(fmt "$m_process") s, peak RSS $peak_mb MB"
echo "goal: ratio <= 1.2; prepared step: ratio <= 0.1"
echo "viewer: daxren $(fmt "$m_daxren") s, djpeg $(fmt "$m_djpeg") s, ratio $(ratio "$m_daxren" "$m_djpeg")"
# Three decimals: a prepared step takes a few thousandths of a second.
echo "viewer step (prepared): daxren $(awk -v a="$m_step" 'BEGIN {printf "%.3f", a}') s, djpeg $(fmt "$m_djpeg") s," \
  "ratio $(awk -v a="$m_step" -v b="$m_djpeg" 'BEGIN {printf "%.3f", a / b}')"
m_adobe=$(printf '%s\n' "${t_adobe[@]}" | median)
m_adobe_djpeg=$(printf '%s\n' "${t_adobe_djpeg[@]}" | median)
echo "goal: the Adobe RGB photo's ratio within 15 % of the untagged one's"
against_untagged "viewer (Adobe RGB photo)" djpeg "$m_adobe" "$m_adobe_djpeg" "$m_daxren" "$m_djpeg" line
